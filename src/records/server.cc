/*
 * Converts cluster nodes, mode requests and their results, and debug-region requests between
 * records and JSON. The member lists are templates over both the visitor and the record, so one
 * list of keys can fill a mutable record or read a const one. The FromJson and ToJson overloads do
 * no work of their own: they pass the matching list to the codec, and FromJson returns the codec's
 * result.
 */
#include "records/server.h"

#include <nlohmann/json.hpp>

#include "records/codec.h"

namespace kelvo::records {
namespace {

template <class V, class R>
void ModeRequestFields(V& v, R& r) {
  v("timeout", r.Timeout);
  v("nodes", r.Nodes);
}

template <class V, class R>
void ModeResultFields(V& v, R& r) {
  v("timed_out", r.TimedOut);
}

template <class V, class R>
void ClusterNodeFields(V& v, R& r) {
  v("id", r.Id);
  v("hostname", r.Hostname);
  v("ip", r.IP);
  v("heartbeat", r.Heartbeat);
  v("mode", r.Mode);
  v("version", r.Version);
}

template <class V, class R>
void LogCfgFields(V& v, R& r) {
  v("action", r.Action);
  // Given without kOmitEmpty, so an unset list is not asked to be left out.
  v("regions", r.Regions);
}

}  // namespace

Result<void> FromJson(const nlohmann::json& v, ModeRequestResult& out) {
  return codec::DecodeWith(v, out, "a mode request result", [](auto& d, auto& r) { ModeResultFields(d, r); });
}
Result<void> FromJson(const nlohmann::json& v, ClusterNodeRecord& out) {
  return codec::DecodeWith(v, out, "a cluster node", [](auto& d, auto& r) { ClusterNodeFields(d, r); });
}

json::Value ToJson(const ModeRequest& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ModeRequestFields(e, r); });
}
json::Value ToJson(const ModeRequestResult& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ModeResultFields(e, r); });
}
json::Value ToJson(const ClusterNodeRecord& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { ClusterNodeFields(e, r); });
}
json::Value ToJson(const LogCfgPayload& v) {
  return codec::EncodeWith(v, [](auto& e, auto& r) { LogCfgFields(e, r); });
}

}  // namespace kelvo::records
