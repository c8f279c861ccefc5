/*
 * Turns layer records into events for the running call. `list_layers` loads the whole
 * configuration first, so a failed load sends no event, then passes the layers one by one to
 * `send_layer_event`.
 */
#include "revision/layer/layer_list.h"

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/call_event.h"
#include "vesk/events.h"

namespace vesk::revision {
namespace {

struct LayerTexts {
  std::string target_path;
  std::string source_path;
  std::optional<std::string> metadata;
};

VeskCString c_text(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

}  // namespace

void send_layer_event(uint32_t type, const Layer& layer) {
  // The C strings below point into this shared copy, not into `layer`. It is handed over with the
  // event data, so they stay valid once `layer` is gone.
  auto texts = std::make_shared<const LayerTexts>(LayerTexts{layer.target_path, layer.source_path, layer.metadata});
  VeskLayerEventData data{};
  data.target_path = c_text(texts->target_path);
  std::memcpy(data.repository, layer.repository.bytes.data(), sizeof data.repository);
  data.source_path = c_text(texts->source_path);
  // A null pointer means no metadata; metadata that is present but empty keeps a non-null pointer
  // with size 0.
  data.metadata = texts->metadata ? c_text(*texts->metadata) : VeskCString{nullptr, 0};
  std::memcpy(data.current, layer.current.bytes.data(), sizeof data.current);
  base::send_call_event_data(type, data, std::move(texts));
}

asio::awaitable<LayerResult<void>> list_layers(RepositoryRef repository) {
  auto loading = load_repository_layer_config(std::move(repository));
  VESK_CO_TRY(config, co_await std::move(loading));
  for (const Layer& layer : config.layers) send_layer_event(VESK_EVENT_LAYER_LIST_ENTRY, layer);
  co_return LayerResult<void>{};
}

}  // namespace vesk::revision
