// Another computer's LAN side for the end-to-end tests: a second instance of this program's
// own LAN server (palomir-cmd --lan) with a configuration folder and one shared folder of
// its own, driven through its command lines. Its endpoints are reached on 127.0.0.1 only.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import readline from "node:readline";

const kAnswerMs = 15000;

export class LanPeer {
  // With `restartOnExit`, a peer whose program ended starts it again on a new port (the
  // try-it world's computer stays usable); without, every later call fails at once.
  static async start({ restartOnExit = false } = {}) {
    const peer = new LanPeer(restartOnExit);
    await peer.#start();
    return peer;
  }

  #child;
  #waiting = new Map();
  #nextId = 1;
  #restartOnExit;
  // Settles once the running program has shared the folder; calls wait for it.
  #ready;
  // Why the program is gone, while it is.
  #gone = null;
  #stopped = false;

  constructor(restartOnExit) {
    this.#restartOnExit = restartOnExit;
  }

  async #start() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-peer-"));
    this.root = path.join(this.home, "share");
    fs.mkdirSync(this.root);
    fs.mkdirSync(path.join(this.home, "config"));
    this.#ready = this.#launch();
    await this.#ready;
  }

  // Starts the program and shares the folder in it (again after a restart: the same
  // configuration folder and the same id).
  async #launch() {
    const child = spawn(process.env.PALOMIR_CMD, ["--lan"], {
      env: { ...process.env, XDG_CONFIG_HOME: path.join(this.home, "config") },
      stdio: ["pipe", "pipe", "inherit"],
    });
    this.#child = child;
    this.#gone = null;
    // A write to a program that has just ended fails here; its exit is reported below.
    child.stdin.on("error", () => {});
    const lines = readline.createInterface({ input: child.stdout });
    let served = false;
    const port = new Promise((resolve, reject) => {
      lines.on("line", (line) => {
        const message = JSON.parse(line);
        if ("lanPort" in message) {
          served = true;
          resolve(message.lanPort);
        } else if ("ok" in message) this.#settle(message);
      });
      child.on("exit", (code, signal) => {
        this.#exited(child, code, signal, served);
        reject(new Error(this.#gone ?? "peer: stopped"));
      });
    });
    this.port = await port;
    const added = await this.#send("add_authorized_root", { path: this.root });
    this.rootId = added.id;
  }

  // A program that ended before it served is not started again: it would only end again.
  #exited(child, code, signal, served) {
    if (child !== this.#child || this.#stopped) return;
    this.#gone = `peer: palomir-cmd --lan ${signal ? `was killed by ${signal}` : `exited with code ${code}`}`;
    console.error(this.#gone);
    for (const waiting of this.#waiting.values()) {
      clearTimeout(waiting.timer);
      waiting.reject(new Error(`${this.#gone}; no answer to ${waiting.cmd}`));
    }
    this.#waiting.clear();
    if (this.#restartOnExit && served) {
      this.#ready = this.#launch();
      this.#ready.catch(() => {});
    }
  }

  #settle(message) {
    const waiting = this.#waiting.get(message.id);
    if (!waiting) return;
    this.#waiting.delete(message.id);
    clearTimeout(waiting.timer);
    if (message.ok) waiting.resolve(message.value);
    else waiting.reject(new Error(message.error));
  }

  // One command of the peer's command table; resolves with its value.
  async call(cmd, args = {}) {
    // A restart while this call waited replaces what it waits for.
    for (let ready; ready !== this.#ready; ) {
      ready = this.#ready;
      await ready;
    }
    return this.#send(cmd, args);
  }

  #send(cmd, args) {
    if (this.#gone) return Promise.reject(new Error(`${this.#gone}; no answer to ${cmd}`));
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => {
        this.#waiting.delete(id);
        reject(new Error(`peer: no answer to ${cmd}`));
      }, kAnswerMs);
      this.#waiting.set(id, { cmd, resolve, reject, timer });
      this.#child.stdin.write(`${JSON.stringify({ id, cmd, args })}\n`);
    });
  }

  // A one-time endpoint on 127.0.0.1 for one download or upload in the shared folder.
  async register({ token, direction, relativePath, fileName = "", transferId = "", totalSize = 0 }) {
    const registration = { token, direction, rootId: this.rootId, relativePath, fileName, transferId, totalSize };
    const result = await this.call("register_lan_transfer_token", { registration, onProgress: { channel: true } });
    const endpoint = new URL(result.endpoint);
    return { url: `http://127.0.0.1:${endpoint.port}${endpoint.pathname}`, offset: result.offset };
  }

  file(relativePath) {
    return path.join(this.root, ...relativePath.split(/[\\/]/));
  }

  // The shared folder's entries at a "\"-joined path, as the cloud lists them.
  listing(relativePath) {
    const folder = this.file(relativePath);
    if (!fs.existsSync(folder)) return undefined;
    return fs.readdirSync(folder, { withFileTypes: true })
      .filter((item) => !item.name.startsWith("."))
      .sort((a, b) => Number(b.isDirectory()) - Number(a.isDirectory()) || a.name.localeCompare(b.name))
      .map((item) => {
        const inside = relativePath ? `${relativePath}\\${item.name}` : item.name;
        const stat = fs.statSync(path.join(folder, item.name));
        const kind = item.isDirectory() ? "folder" : /\.(png|jpe?g)$/i.test(item.name) ? "image" : "other";
        return { id: inside, name: item.name, kind, size: item.isDirectory() ? 0 : stat.size, modifiedAt: String(Math.floor(stat.mtimeMs / 1000)), relativePath: inside };
      });
  }

  // Whether the program holds `file` open now (a writer that has not let go of it).
  holds(file) {
    const fds = `/proc/${this.#child.pid}/fd`;
    const wanted = fs.realpathSync(file);
    return fs.readdirSync(fds).some((fd) => {
      try {
        return fs.readlinkSync(path.join(fds, fd)) === wanted;
      } catch {
        return false;
      }
    });
  }

  // Ends the program with `signal`, as a crash would.
  kill(signal) {
    this.#child.kill(signal);
  }

  stop() {
    this.#stopped = true;
    this.#child?.kill("SIGKILL");
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}
