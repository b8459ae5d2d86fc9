// The persisted records that travel between the page and the state files.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "state/record_reader.hpp"

namespace palomir {

// Reading checks only the JSON type of each field; lastSeen is plain text that is not parsed as a
// time.
struct ConnectedPhone {
  std::string id;
  std::string name;
  std::string lastSeen;
  bool online = false;
  bool operator==(const ConnectedPhone&) const = default;
};

// All four fields must be present as strings, but empty ones are accepted.
struct AccessLog {
  std::string time;
  std::string type;
  std::string action;
  std::string detail;
  bool operator==(const AccessLog&) const = default;
};

struct DesktopState {
  // An id that is blank after trimming is replaced by load_desktop_state.
  std::string deviceId;
  std::string deviceName;
  std::string authToken;  // always the plain token in memory
  std::string authUserId;
  std::string authAccount;
  std::string authDisplayName;
  std::vector<ConnectedPhone> connectedPhones;
  std::vector<AccessLog> logs;
  bool operator==(const DesktopState&) const = default;
};

// The part of the state kept separately in each account's folder; it carries no device name or
// sign-in fields.
struct DesktopAccountState {
  // Stays the first member: load_desktop_account_state fills this struct by position.
  std::string deviceId;
  std::vector<ConnectedPhone> connectedPhones;
  std::vector<AccessLog> logs;
  bool operator==(const DesktopAccountState&) const = default;
};

// The readers stop at the first bad field and return its error, never a half-filled record.
Result<ConnectedPhone> read_connected_phone(const Json& v, JsonSource source);
Result<AccessLog> read_access_log(const Json& v, JsonSource source);
Result<DesktopState> read_desktop_state(const Json& v, JsonSource source);
Result<DesktopAccountState> read_desktop_account_state(const Json& v, JsonSource source);

// Readers for command arguments.
Result<DesktopState> read_desktop_state_arg(const Json& v);
Result<DesktopAccountState> read_desktop_account_state_arg(const Json& v);

// Every key once, in declaration order.
Json to_json(const ConnectedPhone& r);
Json to_json(const AccessLog& r);
Json to_json(const DesktopState& r);
Json to_json(const DesktopAccountState& r);

}  // namespace palomir
