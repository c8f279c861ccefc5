/*
 * Fills the event structures that announce the start and the end of a clone and sends each
 * together with the storage its strings point into.
 */
#include "revision/clone/clone_events.h"

#include <cstring>
#include <memory>

#include "base/call_event.h"

namespace vesk::revision {

void send_clone_begin(const base::Id16& repository_id, const std::string& branch_name, const base::Address& revision,
                      const std::filesystem::path& root) {
  struct Texts {
    std::string branch;
    std::string root;
  };
  // The string fields below point into these heap copies, so the copies must be in place before
  // c_str() is taken. Moving the shared pointer into the send does not move the strings.
  auto texts = std::make_shared<Texts>(Texts{branch_name, root.native()});
  VeskCloneBeginEventData data{};
  std::memcpy(data.repository_id.bytes, repository_id.bytes.data(), sizeof data.repository_id.bytes);
  data.branch = VeskCString{texts->branch.c_str(), texts->branch.size()};
  std::memcpy(data.revision.bytes, revision.bytes.data(), sizeof data.revision.bytes);
  data.root = VeskCString{texts->root.c_str(), texts->root.size()};
  base::send_call_event_data(VESK_EVENT_CLONE_BEGIN, data, std::move(texts));
}

void send_clone_end(const std::string& branch_name, const ClonePass& pass) {
  auto text = std::make_shared<std::string>(branch_name);
  VeskCloneEndEventData data{};
  data.branch = VeskCString{text->c_str(), text->size()};
  // The counters are captured here, so files finished after this call are not in the event.
  data.progress = clone_progress_snapshot(pass);
  base::send_call_event_data(VESK_EVENT_CLONE_END, data, std::move(text));
}

}  // namespace vesk::revision
