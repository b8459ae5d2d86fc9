// palomir-cmd kept running, as a benchmark's native peer: one call at a time, timed from
// writing its line (already UTF-8) to the read that brought the answer line's last bytes
// (the process start is not counted; the line is joined and parsed after the clock
// stopped). A refused or unanswered call rejects. Its input is a named pipe, as a shell's
// `producer | palomir-cmd` would give it, not the socket pair Node gives a child: a
// socket's buffer of a few hundred KiB, where palomir-cmd widens a pipe to a mebibyte,
// made a 64 MiB file's line wait on the transport.
//
//   const driver = new CommandDriver(configHome);
//   const { ms, value } = await driver.call("list_directory", { rootId });
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const cmdProgram = path.resolve(here, "../../build/palomir-cmd");
const kNewline = 10;

export class CommandDriver {
  #child;
  #inputDir;
  #input;
  #pieces = [];
  #waiting = null;
  #nextId = 1;
  #stderr = "";

  constructor(configHome, answerMs) {
    this.answerMs = answerMs;
    this.#inputDir = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-cmd-input-"));
    const fifo = path.join(this.#inputDir, "input");
    execFileSync("mkfifo", [fifo]);
    // Opened for reading and writing: a read end opened alone waits for a writer.
    const readEnd = fs.openSync(fifo, "r+");
    this.#input = fs.openSync(fifo, "w");
    this.#child = spawn(cmdProgram, [], {
      env: { ...process.env, XDG_CONFIG_HOME: configHome },
      stdio: [readEnd, "pipe", "pipe"],
    });
    fs.closeSync(readEnd);
    this.#child.stderr.on("data", (d) => (this.#stderr += d));
    this.#child.stdout.on("data", (chunk) => this.#take(chunk));
  }

  // Lines can be megabytes long: the pieces are joined once the newline came.
  #take(chunk) {
    const readAt = performance.now();
    for (let end; (end = chunk.indexOf(kNewline)) >= 0; chunk = chunk.subarray(end + 1)) {
      this.#pieces.push(chunk.subarray(0, end));
      const line = Buffer.concat(this.#pieces);
      this.#pieces = [];
      const waiting = this.#waiting;
      if (waiting && line.subarray(0, waiting.head.length).equals(waiting.head)) {
        this.#waiting = null;
        waiting.resolve({ ms: readAt - waiting.startedAt, line });
      }
    }
    this.#pieces.push(chunk);
  }

  async call(cmd, args) {
    const id = this.#nextId++;
    // Encoded before the clock starts: turning a long JS string into UTF-8 is the
    // driver's work, not the command's.
    const text = Buffer.from(JSON.stringify({ id, cmd, args }) + "\n");
    let timer;
    const answer = new Promise((resolve, reject) => {
      this.#waiting = { head: Buffer.from(`{"id":${id},"ok":`), resolve, startedAt: performance.now() };
      timer = setTimeout(() => reject(new Error(`palomir-cmd did not answer ${cmd}: ${this.#stderr}`)), this.answerMs);
    });
    try {
      const [{ ms, line }] = await Promise.all([answer, this.#send(text)]);
      const parsed = JSON.parse(line.toString("utf8"));
      if (!parsed.ok) throw new Error(`palomir-cmd refused ${cmd}: ${parsed.error}`);
      return { ms, value: parsed.value };
    } finally {
      clearTimeout(timer);
    }
  }

  // Writes all of `bytes` to the input pipe, off the event loop.
  async #send(bytes) {
    for (let at = 0; at < bytes.length;) {
      at += await new Promise((resolve, reject) =>
        fs.write(this.#input, bytes, at, bytes.length - at, null, (e, n) => (e ? reject(e) : resolve(n))));
    }
  }

  stop() {
    this.#child.kill("SIGKILL");
    fs.closeSync(this.#input);
    fs.rmSync(this.#inputDir, { recursive: true, force: true });
  }
}
