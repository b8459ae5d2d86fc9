// The signed-in desktop that most end-to-end tests start from: the session and the account's
// device id are already in the program's configuration folder, as a sign-in leaves them.
import fs from "node:fs";
import path from "node:path";

export const ACCOUNT = "13800000000";
export const DEVICE_ID = "desktop:1700000000123456789";
export const TOKEN = "token-88";

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

// `roots`, when given, are the account's shared folders.
export function seedSignedIn(configHome, roots) {
  const dir = path.join(configHome, "Palomir");
  writeJson(path.join(dir, "desktop_state.json"), {
    deviceId: DEVICE_ID, deviceName: "书房电脑", authToken: TOKEN, authUserId: "88",
    authAccount: ACCOUNT, authDisplayName: "小王", connectedPhones: [], logs: [],
  });
  const account = path.join(dir, "accounts", ACCOUNT);
  writeJson(path.join(account, "desktop_state.json"), { deviceId: DEVICE_ID, connectedPhones: [], logs: [] });
  if (roots) writeJson(path.join(account, "authorized_roots.json"), roots);
}
