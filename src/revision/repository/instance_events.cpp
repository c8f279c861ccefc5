#include "revision/repository/instance_events.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "base/call_event.h"
#include "revision/branch/branch_metadata.h"
#include "revision/branch/branch_metadata_store.h"

namespace vesk::revision {
namespace {

VeskCString c_string_of(const std::string& text) { return VeskCString{text.c_str(), text.size()}; }

base::Id16 branch_in(const storage::MutableValue& value) {
  base::Id16 branch;
  std::copy_n(value.begin(), branch.bytes.size(), branch.bytes.begin());
  return branch;
}

asio::awaitable<std::string> branch_name_of(RepositoryRef context, base::Id16 branch) {
  auto blob = co_await load_branch_metadata(std::move(context), branch);
  if (!blob) co_return std::string();
  auto name = read_branch_name(*blob);
  co_return name ? std::move(*name) : std::string();
}

}  // namespace

asio::awaitable<InstanceReport> describe_instance(RepositoryRef context, InstanceRecord record) {
  InstanceReport report;
  auto branch = co_await read_instance_anchor(context, kAnchorCurrentBranchValue, record.id);
  if (branch) {
    report.branch = branch_in(*branch);
    report.branch_name = co_await branch_name_of(context, report.branch);
  }
  auto current = co_await read_instance_anchor(context, kAnchorCurrentValue, record.id);
  if (current) report.current.bytes = *current;
  report.record = std::move(record);
  co_return report;
}

void send_repository_instance_event(const InstanceReport& report) {
  struct Held {
    std::string path, branch_name;
  };
  auto held = std::make_shared<Held>(Held{report.record.path, report.branch_name});
  VeskRepositoryInstanceEventData data{};
  std::memcpy(data.instance_id.bytes, report.record.id.bytes.data(), sizeof data.instance_id.bytes);
  data.path = c_string_of(held->path);
  data.branch_name = c_string_of(held->branch_name);
  std::memcpy(data.branch_id.bytes, report.branch.bytes.data(), sizeof data.branch_id.bytes);
  std::memcpy(data.current.bytes, report.current.bytes.data(), sizeof data.current.bytes);
  data.stale = report.stale ? 1 : 0;
  base::send_call_event_data(kRepositoryInstanceEvent, data, std::move(held));
}

asio::awaitable<InstanceResult<size_t>> report_instances(RepositoryRef context) {
  VESK_CO_TRY(records, co_await list_instances(context));
  for (InstanceRecord& record : records) {
    const bool stale = co_await instance_path_missing(record.path);
    InstanceReport report = co_await describe_instance(context, std::move(record));
    report.stale = stale;
    send_repository_instance_event(report);
  }
  co_return records.size();
}

asio::awaitable<void> notify_instances_on_branch(RepositoryRef context, base::Id16 branch) {
  auto listed = co_await list_instances(context);
  if (!listed) co_return;
  struct Held {
    std::vector<std::string> paths;
    std::vector<VeskId> ids;
    std::vector<VeskCString> texts;
  };
  auto held = std::make_shared<Held>();
  for (InstanceRecord& record : *listed) {
    if (record.id == context->instance_id()) continue;
    const bool missing = co_await instance_path_missing(record.path);
    if (missing) continue;
    auto on = co_await read_instance_anchor(context, kAnchorCurrentBranchValue, record.id);
    if (!on || branch_in(*on) != branch) continue;
    VeskId id{};
    std::memcpy(id.bytes, record.id.bytes.data(), sizeof id.bytes);
    held->ids.push_back(id);
    held->paths.push_back(std::move(record.path));
  }
  if (held->ids.empty()) co_return;
  for (const std::string& path : held->paths) held->texts.push_back(c_string_of(path));
  VeskBranchInstancesEventData data{};
  std::memcpy(data.branch_id.bytes, branch.bytes.data(), sizeof data.branch_id.bytes);
  data.ids = VeskIdArray{held->ids.data(), held->ids.size()};
  data.paths = VeskCStringArray{held->texts.data(), held->texts.size()};
  base::send_call_event_data(kBranchInstancesEvent, data, std::move(held));
}

}  // namespace vesk::revision
