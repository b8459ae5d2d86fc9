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
  static async start() {
    const peer = new LanPeer();
    await peer.#start();
    return peer;
  }

  #child;
  #waiting = new Map();
  #nextId = 1;

  async #start() {
    this.home = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-peer-"));
    this.root = path.join(this.home, "share");
    fs.mkdirSync(this.root);
    fs.mkdirSync(path.join(this.home, "config"));
    const program = process.env.PALOMIR_CMD;
    this.#child = spawn(program, ["--lan"], {
      env: { ...process.env, XDG_CONFIG_HOME: path.join(this.home, "config") },
      stdio: ["pipe", "pipe", "inherit"],
    });
    const lines = readline.createInterface({ input: this.#child.stdout });
    const port = new Promise((resolve) => {
      lines.on("line", (line) => {
        const message = JSON.parse(line);
        if ("lanPort" in message) resolve(message.lanPort);
        else if ("ok" in message) this.#settle(message);
      });
    });
    this.port = await port;
    const added = await this.call("add_authorized_root", { path: this.root });
    this.rootId = added.id;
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
  call(cmd, args = {}) {
    const id = this.#nextId++;
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`peer: no answer to ${cmd}`)), kAnswerMs);
      this.#waiting.set(id, { resolve, reject, timer });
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

  stop() {
    this.#child?.kill("SIGKILL");
    fs.rmSync(this.home, { recursive: true, force: true });
  }
}
