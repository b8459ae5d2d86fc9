// The real program signs in through its page against the test cloud, goes online on the
// desktop socket, and keeps the session token sealed in its state file.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { startProgram, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";

const ACCOUNT = "13800000000";
const PASSWORD = "secret1";

let cloud;
let app;

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  app = await startProgram();
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

const pathname = () => app.execute("return location.pathname");

test("signs in through the page, is marked online, and the saved token is sealed", async () => {
  cloud.auth.seedAccount({ account: ACCOUNT, password: PASSWORD, id: 88, displayName: "小王" });
  await waitFor("the sign-in route", async () => (await pathname()) === "/login");

  await app.typeInto(".login-account", ACCOUNT);
  await app.typeInto(".login-password", PASSWORD);
  await app.driver.request("POST", `${await app.element(".login-submit")}/click`, {});

  const online = await waitFor("device.online", () => cloud.desktop.received.find((m) => m.type === "device.online"));
  assert.equal(online.userId, "88");
  assert.match(online.deviceId, /^desktop:/);
  await waitFor("the computer online in the cloud", () => cloud.desktop.isOnline(online.deviceId));
  await waitFor("the desktop route", async () => (await pathname()) === "/desktop");

  const [login] = cloud.requests("POST", "/api/auth/login");
  assert.equal(login.body.clientId, online.deviceId);
  const tokens = cloud.auth.tokens();
  assert.equal(tokens.length, 1);
  const [token] = tokens;

  // The sign-in reaches the state file with the debounced save.
  const stateFile = path.join(app.configHome, "Palomir", "desktop_state.json");
  const saved = await waitFor("the saved sign-in", () => {
    const text = fs.existsSync(stateFile) ? fs.readFileSync(stateFile, "utf8") : "";
    return text.includes(ACCOUNT) ? text : null;
  });
  const state = JSON.parse(saved);
  assert.equal(state.authUserId, "88");
  assert.ok(state.authToken, "a token is stored");
  assert.ok(!saved.includes(token), "the token is not in clear in the state file");
});

