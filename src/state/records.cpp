/*
 * Converts the persisted records between JSON and structs. The readers hand read_record a fixed
 * table that pairs each key with a typed field reader, and list fields call the element's own
 * reader with the same source. The writers use the same keys, so the readers accept what to_json
 * produces.
 */
#include "state/records.hpp"

namespace palomir {

Result<ConnectedPhone> read_connected_phone(const Json& v, JsonSource source) {
  using R = ConnectedPhone;
  // Array records are read in this order, so moving an entry changes how they are understood.
  static constexpr std::array<FieldDef<R>, 4> kFields{{
      {"id", text_field<R, &R::id>},
      {"name", text_field<R, &R::name>},
      {"lastSeen", text_field<R, &R::lastSeen>},
      {"online", flag_field<R, &R::online>},
  }};
  // The name appears only in error texts, such as "expected struct ConnectedPhone with 4
  // elements".
  return read_record(v, source, "ConnectedPhone", kFields);
}

Result<AccessLog> read_access_log(const Json& v, JsonSource source) {
  using R = AccessLog;
  // An array of three values fails with "invalid length 3, expected struct AccessLog with 4
  // elements".
  static constexpr std::array<FieldDef<R>, 4> kFields{{
      {"time", text_field<R, &R::time>},
      {"type", text_field<R, &R::type>},
      {"action", text_field<R, &R::action>},
      {"detail", text_field<R, &R::detail>},
  }};
  return read_record(v, source, "AccessLog", kFields);
}

Result<DesktopState> read_desktop_state(const Json& v, JsonSource source) {
  using R = DesktopState;
  // The size must match the number of entries: a spare slot would have an empty key, and objects
  // would then fail as missing a field. authToken is taken as it stands; load_desktop_state
  // unprotects it afterwards.
  static constexpr std::array<FieldDef<R>, 8> kFields{{
      {"deviceId", text_field<R, &R::deviceId>},
      {"deviceName", text_field<R, &R::deviceName>},
      {"authToken", text_field<R, &R::authToken>},
      {"authUserId", text_field<R, &R::authUserId>},
      {"authAccount", text_field<R, &R::authAccount>},
      {"authDisplayName", text_field<R, &R::authDisplayName>},
      {"connectedPhones", list_field<R, ConnectedPhone, &R::connectedPhones, read_connected_phone>},
      {"logs", list_field<R, AccessLog, &R::logs, read_access_log>},
  }};
  return read_record(v, source, "DesktopState", kFields);
}

Result<DesktopAccountState> read_desktop_account_state(const Json& v, JsonSource source) {
  using R = DesktopAccountState;
  // These keys also occur in DesktopState, so an object of that type can be read here, its other
  // keys being skipped.
  static constexpr std::array<FieldDef<R>, 3> kFields{{
      {"deviceId", text_field<R, &R::deviceId>},
      {"connectedPhones", list_field<R, ConnectedPhone, &R::connectedPhones, read_connected_phone>},
      {"logs", list_field<R, AccessLog, &R::logs, read_access_log>},
  }};
  return read_record(v, source, "DesktopAccountState", kFields);
}

// With this source, an array of nine values reports "invalid length 9, expected fewer elements in
// array" rather than "trailing characters".
Result<DesktopState> read_desktop_state_arg(const Json& v) {
  return read_desktop_state(v, JsonSource::Value);
}

Result<DesktopAccountState> read_desktop_account_state_arg(const Json& v) {
  return read_desktop_account_state(v, JsonSource::Value);
}

namespace {

template <class T>
Json list_json(const std::vector<T>& items) {
  // Starts as an array so that an empty list is written as [], which list_field requires on
  // reading.
  Json out = Json::array();
  for (const T& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

Json to_json(const ConnectedPhone& r) {
  return Json{{"id", r.id}, {"name", r.name}, {"lastSeen", r.lastSeen}, {"online", r.online}};
}

Json to_json(const AccessLog& r) {
  return Json{{"time", r.time}, {"type", r.type}, {"action", r.action}, {"detail", r.detail}};
}

Json to_json(const DesktopState& r) {
  Json out = Json::object();
  out["deviceId"] = r.deviceId;
  out["deviceName"] = r.deviceName;
  // Written exactly as held in memory; desktop_state_file_text overwrites it before anything goes
  // to disk.
  out["authToken"] = r.authToken;
  out["authUserId"] = r.authUserId;
  out["authAccount"] = r.authAccount;
  out["authDisplayName"] = r.authDisplayName;
  out["connectedPhones"] = list_json(r.connectedPhones);
  out["logs"] = list_json(r.logs);
  return out;
}

Json to_json(const DesktopAccountState& r) {
  Json out = Json::object();
  out["deviceId"] = r.deviceId;
  out["connectedPhones"] = list_json(r.connectedPhones);
  out["logs"] = list_json(r.logs);
  return out;
}

}  // namespace palomir
