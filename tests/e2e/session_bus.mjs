// A private D-Bus session bus for one test, on which nothing of a desktop runs and no service
// is started on demand, and a stand-in StatusNotifierWatcher on it (tray_host.py): with it the
// program sees a desktop with a tray, or one without, and the tray's host coming and going.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { killTree, systemPython, waitFor } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
// The bus and the stand-in start in well under a second; the room is for a loaded machine.
const kStartMs = 20000;
// One command to the stand-in, answered at once.
const kCommandMs = 10000;

function busConfig(dir) {
  return `<busconfig>
  <type>session</type>
  <listen>unix:dir=${dir}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

// Lines a child prints, gathered as they come.
function gatherLines(stream) {
  const lines = [];
  let rest = "";
  stream.on("data", (chunk) => {
    const parts = (rest + chunk).split("\n");
    rest = parts.pop();
    lines.push(...parts);
  });
  return lines;
}

// Stops what `started` needed when it fails, before the failure goes on to the test, which
// has nothing to stop yet.
export async function stopOnFailure(started, stop) {
  try {
    return await started;
  } catch (error) {
    stop();
    throw error;
  }
}

// Starts a bus with its socket in `dir`; answers { address, stop }.
export async function startSessionBus(dir) {
  const config = path.join(dir, "session-bus.conf");
  fs.writeFileSync(config, busConfig(dir));
  const daemon = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"],
    { stdio: ["ignore", "pipe", "ignore"] });
  const lines = gatherLines(daemon.stdout);
  const stop = () => killTree(daemon.pid, "SIGKILL");
  const address = await stopOnFailure(waitFor("the session bus", () => lines[0], kStartMs), stop);
  return { address, stop };
}

// Starts the stand-in watcher on the bus at `address`, with a host registered or not.
export async function startTrayHost(address, { host }) {
  const child = spawn(systemPython, [path.join(here, "tray_host.py"), ...(host ? ["--host"] : [])],
    { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address }, stdio: ["pipe", "pipe", "inherit"] });
  const lines = gatherLines(child.stdout);
  const stop = () => killTree(child.pid, "SIGKILL");
  await stopOnFailure(waitFor("the tray host stand-in", () => lines.includes("ready"), kStartMs), stop);
  return {
    // The items registered so far (the program's tray icon among them, once it registers).
    items: () => lines.filter((l) => l.startsWith("item ")),
    // "host on", "host off", "leave" or "sync" (tray_host.py); resolves once the stand-in has carried it out.
    async command(line) {
      const done = lines.filter((l) => l === `done ${line}`).length;
      child.stdin.write(line + "\n");
      await waitFor(`the tray host to do "${line}"`, () => lines.filter((l) => l === `done ${line}`).length > done, kCommandMs);
    },
    stop,
  };
}
