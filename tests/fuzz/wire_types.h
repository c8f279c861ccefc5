// The message types the wire message target decodes: one empty message of every type declared in
// the files of the proto tests' filled messages, in the order of their full names, so that a type's
// number is the same in the target and in its seeds.
#pragma once

#include <google/protobuf/descriptor.h>
#include <google/protobuf/message.h>

#include <algorithm>
#include <set>
#include <vector>

#include "proto/sample_messages.h"

namespace vesk::fuzz {

inline const std::vector<const google::protobuf::Message*>& wire_prototypes() {
  using google::protobuf::Message;
  static const std::vector<const Message*> all = [] {
    std::set<const google::protobuf::FileDescriptor*> files;
    for (const auto& sample : proto::testing::filled_messages()) files.insert(sample->GetDescriptor()->file());
    std::vector<const Message*> found;
    auto* factory = google::protobuf::MessageFactory::generated_factory();
    for (const auto* file : files) {
      for (int i = 0; i < file->message_type_count(); ++i) found.push_back(factory->GetPrototype(file->message_type(i)));
    }
    std::sort(found.begin(), found.end(), [](const Message* a, const Message* b) {
      return a->GetDescriptor()->full_name() < b->GetDescriptor()->full_name();
    });
    return found;
  }();
  return all;
}

}  // namespace vesk::fuzz
