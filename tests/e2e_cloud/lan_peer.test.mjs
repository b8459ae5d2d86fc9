// The test peer when its program ends under it: calls that wait for an answer fail at once,
// naming how it ended, instead of each waiting out the answer time; a peer that restarts
// serves its folder again.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";

import { LanPeer } from "./lan_peer.mjs";

// Far below the 15 s a call waits for an answer that never comes.
const AT_ONCE_MS = 3000;

async function failsAtOnce(promise, pattern) {
  const started = Date.now();
  await assert.rejects(promise, pattern);
  assert.ok(Date.now() - started < AT_ONCE_MS, `failed after ${Date.now() - started} ms`);
}

for (const { what, restartOnExit } of [
  { what: "a peer without restart fails every later call at once", restartOnExit: false },
  { what: "a restarting peer serves its folder again on a new port", restartOnExit: true },
]) {
  test(what, async () => {
    const peer = await LanPeer.start({ restartOnExit });
    try {
      fs.writeFileSync(peer.file("a.txt"), "hello");
      const port = peer.port;
      // Stopped first, so the call cannot be answered before the kill lands.
      peer.kill("SIGSTOP");
      const waiting = peer.call("get_lan_host");
      peer.kill("SIGKILL");
      await failsAtOnce(waiting, /palomir-cmd --lan was killed by SIGKILL; no answer to get_lan_host/);

      const token = `peer-exit-download-${restartOnExit}`;
      const registered = peer.register({ token, direction: "download", relativePath: "a.txt" });
      if (!restartOnExit) {
        await failsAtOnce(registered, /was killed by SIGKILL; no answer to register_lan_transfer_token/);
        return;
      }
      const { url } = await registered;
      assert.notEqual(peer.port, port);
      const answer = await fetch(url);
      assert.equal(await answer.text(), "hello");
    } finally {
      peer.stop();
    }
  });
}
