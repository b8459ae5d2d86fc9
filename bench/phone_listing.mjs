// A phone browsing a folder of 100,000 files on this computer, against the same listing by
// the command driver (run: node bench/phone_listing.mjs [runs], 5 by default, under the test
// cloud's lock as bench/run.sh does; build first). The program built for the test cloud
// (palomir-e2e), signed in with the folder shared, gets `fs.list.request` from the test cloud
// on 127.0.0.1 as the cloud forwards a phone's request; its page lists the folder through the
// bridge and answers `fs.list.response` on the desktop socket. Ours: from the request sent to
// the read that brought the last bytes of the response frame into the test cloud (before its
// socket library unmasks, checks and decodes them and the text is parsed); the moment the
// page's socket took the frame (its send() returned) is printed beside it. Peer: palomir-cmd
// kept running, `list_directory` of the same folder from its command line to the read that
// brought the answer line's last bytes. Both clocks stop at arrival. Time ratio, lower is
// better (goal: 2 at most). After a warm-up round, runs alternate; every answer's count, first
// and last entries are checked.
import path from "node:path";

import { kFiles, fileName, startBigFolderDesktop } from "./lib/big_folder_desktop.mjs";
import { CommandDriver } from "./lib/command_driver.mjs";
import { SummaryRows, alternate, runBenchmark } from "./lib/figures.mjs";

const runs = Number(process.argv[2] ?? 5);
const kListingMs = 120000;
const SIDES = ["palomir", "palomir-cmd"];

function checkEntries(what, entries) {
  const got = [entries.length, entries[0]?.name, entries.at(-1)?.name];
  const expected = [kFiles, fileName(0), fileName(kFiles - 1)];
  if (got.some((v, i) => v !== expected[i])) throw new Error(`${what} answered ${JSON.stringify(got)}`);
}

async function main() {
  const summary = new SummaryRows(runs);
  const { cloud, app, folder, stop } = await startBigFolderDesktop({ name: "camera", filesAt: "" });
  let driver;
  try {
    driver = new CommandDriver(path.join(app.root, "cmd-config"), kListingMs);
    await driver.call("add_authorized_root", { path: folder });
    // The page's sockets note when they took each listing's answer.
    await app.execute(`window.__listingSent = {};
      const send = WebSocket.prototype.send;
      WebSocket.prototype.send = function (data) {
        const result = send.call(this, data);
        const head = typeof data === "string" ? /^\{"type":"fs\.list\.response","requestId":"([^"]+)"/.exec(data) : null;
        if (head) window.__listingSent[head[1]] = performance.timeOrigin + performance.now();
        return result;
      };`);

    const results = await alternate(runs, `list ${kFiles} files`, SIDES, async (side) => {
      if (side === "palomir-cmd") {
        const { ms, value } = await driver.call("list_directory", { rootId: folder });
        checkEntries("palomir-cmd", value);
        return ms;
      }
      const sent = performance.now();
      const reply = await cloud.desktop.request({ type: "fs.list.request", rootId: folder, path: "" }, kListingMs);
      if (reply.type !== "fs.list.response") throw new Error(`the page answered ${JSON.stringify(reply).slice(0, 300)}`);
      checkEntries("the page", reply.entries);
      const left = await app.execute("return window.__listingSent[arguments[0]]", [reply.requestId]);
      if (!left) throw new Error("the page's socket did not note the answer");
      console.log(`  the page's socket took the frame after ${(left - (performance.timeOrigin + sent)).toFixed(0)} ms`);
      return cloud.desktop.replyArrivedAt.get(reply.requestId) - sent;
    });
    summary.times(`phone's fs.list.request, ${kFiles} files`, SIDES, results);
  } finally {
    driver?.stop();
    await stop();
  }
  summary.finish();
}

runBenchmark(main);
