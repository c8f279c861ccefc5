#include "revision/config/layer_config.h"

#include "error_set/debug_record.h"
#include "error_set/debug_text.h"

namespace vesk::revision {

void append_layer_debug(std::string& out, const Layer& layer) {
  error_set::DebugRecord writer(out, "Layer");
  error_set::append_debug_quoted(writer.field("target_path"), layer.target_path);
  error_set::append_debug_quoted(writer.field("source_path"), layer.source_path);
  base::fmt_id16_hex(writer.field("repository"), layer.repository);
  std::string& metadata = writer.field("metadata");
  if (layer.metadata) {
    metadata += "Some(";
    error_set::append_debug_quoted(metadata, *layer.metadata);
    metadata += ')';
  } else {
    metadata += "None";
  }
  base::fmt_address32_hex(writer.field("current"), layer.current);
  base::fmt_address32_hex(writer.field("staged"), layer.staged);
  writer.finish();
}

void append_layer_config_debug(std::string& out, const LayerConfig& config) {
  error_set::DebugRecord writer(out, "LayerConfig");
  std::string& layers = writer.field("layers");
  layers += '[';
  for (size_t i = 0; i < config.layers.size(); ++i) {
    if (i > 0) layers += ", ";
    append_layer_debug(layers, config.layers[i]);
  }
  layers += ']';
  writer.finish();
}

std::string layer_config_debug_text(const LayerConfig& config) {
  std::string out;
  append_layer_config_debug(out, config);
  return out;
}

}  // namespace vesk::revision
