// Debug text of the auth records. Generated with the headers.
#include "api/debug/args_text.h"
#include "api/debug/record_writer.h"

namespace vesk::api {

void append_debug_text(std::string& out, const VeskAuthClearArgs& r) {
  RecordWriter w(out, "VeskAuthClearArgs");
  w.number("clear_flag", r.clear_flag);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthListArgs& r) {
  RecordWriter w(out, "VeskAuthListArgs");
  w.number("list_flag", r.list_flag);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthLocalUserInfoArgs& r) {
  RecordWriter w(out, "VeskAuthLocalUserInfoArgs");
  w.text("lookup_text", r.lookup_text);
  w.text_list("user_ids", r.user_ids);
  w.number("local_flag", r.local_flag);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthLoginInteractiveArgs& r) {
  RecordWriter w(out, "VeskAuthLoginInteractiveArgs");
  w.url("remote_url", r.remote_url);
  w.number("no_browser", r.no_browser);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthLoginWithTokenArgs& r) {
  RecordWriter w(out, "VeskAuthLoginWithTokenArgs");
  w.url("remote_url", r.remote_url);
  w.url("auth_url", r.auth_url);
  w.secret("token", r.token);
  w.text("token_kind", r.token_kind);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthLogoutArgs& r) {
  RecordWriter w(out, "VeskAuthLogoutArgs");
  w.text("first_text", r.first_text);
  w.text("second_text", r.second_text);
  w.text("third_text", r.third_text);
  w.finish();
}

void append_debug_text(std::string& out, const VeskAuthUserInfoArgs& r) {
  RecordWriter w(out, "VeskAuthUserInfoArgs");
  w.text_list("user_ids", r.user_ids);
  w.finish();
}

}  // namespace vesk::api
