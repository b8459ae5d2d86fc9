// The clipboard and opening with the desktop, from the page of the real program.
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { after, before, test } from "node:test";

import { Program, kWindowChangeMs, waitFor } from "./harness.mjs";

let app;
let dir;
let downloads;
before(async () => {
  app = new Program();
  // The user's download folder, as the desktop's user-dirs.dirs names it.
  downloads = path.join(app.root, "下载");
  fs.mkdirSync(downloads);
  fs.writeFileSync(path.join(app.configHome, "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
  await app.start();
  dir = fs.realpathSync(fs.mkdtempSync(path.join(app.root, "files ")));
});
after(async () => {
  await app?.stop();
});

const fileUri = (p) => "file://" + p.split("/").map(encodeURIComponent).join("/");

function clipboardOut(target) {
  return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { env: app.env, encoding: "utf8", timeout: 10000 });
}

// Another program owns the clipboard with `text` for `target` until it is killed.
async function offerOnClipboard(target, text) {
  const owner = spawn("xclip", ["-quiet", "-selection", "clipboard", "-t", target, "-i"], { env: app.env, stdio: ["pipe", "ignore", "ignore"] });
  owner.stdin.end(text);
  await waitFor("xclip to own the clipboard", () => {
    try {
      return clipboardOut(target) === text;
    } catch {
      return false;
    }
  }, 10000);
  return owner;
}

test("a text goes to the clipboard byte for byte", async () => {
  const text = "第一行\n second line\twith tab ‘quotes’";
  assert.deepEqual(await app.invoke("copy_text_to_clipboard", { text }), { ok: true, value: null });
  assert.equal(clipboardOut("UTF8_STRING"), text);
});

test("the clipboard's file list comes back without its folders", async () => {
  const a = path.join(dir, "a b.txt");
  const b = path.join(dir, "第二个.txt");
  const folder = path.join(dir, "folder");
  fs.writeFileSync(a, "a");
  fs.writeFileSync(b, "b");
  fs.mkdirSync(folder);
  const owner = await offerOnClipboard("text/uri-list", [b, folder, a].map(fileUri).join("\r\n") + "\r\n");
  try {
    assert.deepEqual(await app.invoke("read_clipboard_file_paths"), { ok: true, value: [b, a] });
  } finally {
    owner.kill("SIGKILL");
  }

  // A file copied by the program is offered as a file manager offers it, and reads back.
  assert.deepEqual(await app.invoke("copy_file_to_clipboard", { path: a }), { ok: true, value: null });
  assert.equal(clipboardOut("text/uri-list"), fileUri(a) + "\r\n");
  assert.equal(clipboardOut("x-special/gnome-copied-files"), "copy\n" + fileUri(a));
  assert.deepEqual(await app.invoke("read_clipboard_file_paths"), { ok: true, value: [a] });
  assert.deepEqual(await app.invoke("copy_file_to_clipboard", { path: folder }),
    { ok: false, error: "文件不存在，无法复制。" });
});

test("links, authorised files and folders go to the opener as one argument", async () => {
  const file = path.join(dir, "report 1.txt");
  fs.writeFileSync(file, "r");
  const folder = path.join(dir, "shown folder");
  fs.mkdirSync(folder);
  const root = await app.invoke("add_authorized_root", { path: dir });
  assert.equal(root.ok, true, root.error);
  const before = app.opened().length;
  const cases = [
    ["open_external_url", { url: "  https://example.test/a b?c=1  " }, { ok: true, value: null }, ["https://example.test/a b?c=1"]],
    ["open_external_url", { url: "HTTPS://EXAMPLE.TEST/" }, { ok: false, error: "只允许打开 http 或 https 链接" }],
    ["open_authorized_file", { rootId: root.value.id, relativePath: "report 1.txt" }, { ok: true, value: null }, [file]],
    ["open_authorized_file", { rootId: root.value.id, relativePath: "../outside.txt" }, null],
    ["open_directory_in_file_manager", { path: ` ${folder} ` }, { ok: true, value: null }, [folder]],
    ["open_directory_in_file_manager", { path: file }, { ok: false, error: `不是目录：${file}` }],
  ];
  const expected = [];
  for (const [name, args, answer, opened] of cases) {
    const got = await app.invoke(name, args);
    if (answer) assert.deepEqual(got, answer, name);
    else assert.equal(got.ok, false, name);
    if (opened) expected.push(opened);
  }
  await waitFor("every open to reach the opener", () => app.opened().length >= before + expected.length, 10000);
  await new Promise((r) => setTimeout(r, 300));
  const got = app.opened().slice(before);
  assert.deepEqual([...got].sort(), [...expected].sort());
});

test("file dialogs start in the download folder, then where the user last chose; typed paths arrive whole", async () => {
  const other = path.join(dir, "other");
  fs.mkdirSync(path.join(other, "sub"), { recursive: true });
  fs.writeFileSync(path.join(downloads, "a.txt"), "a");
  // Before any other dialog of the run, and in order: each row's choice is remembered for the
  // rows after it. `keys`, then `typed`, go into the dialog before Return; "./" opens the
  // chooser's location entry at the folder it shows. In the Recent view (Alt+R) the first key
  // typed makes that entry anew, and the keys right after it must still reach it.
  const cases = [
    { what: "an open without a path starts in the download folder",
      name: "plugin:dialog|open", args: {}, typed: "./a.txt", answer: path.join(downloads, "a.txt") },
    { what: "a save with only a name starts there too",
      name: "plugin:dialog|save", args: { defaultPath: "report.txt" }, typed: "", answer: path.join(downloads, "report.txt") },
    { what: "a folder the page gives in full is where a folder dialog starts",
      name: "plugin:dialog|open", args: { directory: true, defaultPath: other }, typed: "./sub", answer: path.join(other, "sub") },
    { what: "the next save starts in the folder just chosen",
      name: "plugin:dialog|save", args: { defaultPath: "b.txt" }, typed: "", answer: path.join(other, "sub", "b.txt") },
    { what: "a path typed in full in the Recent view",
      name: "plugin:dialog|open", args: { directory: true }, keys: ["Alt_L+r"], typed: `${dir}/`, answer: dir },
    { what: "and the next save starts in that folder",
      name: "plugin:dialog|save", args: { defaultPath: "c.txt" }, typed: "", answer: path.join(dir, "c.txt") },
  ];
  for (const [i, c] of cases.entries()) {
    const title = `对话框 ${i}`;
    await app.execute(`window.__dialog = "open";
      window.__PALOMIR__.invoke(arguments[0], arguments[1]).then((v) => (window.__dialog = { value: v }), (e) => (window.__dialog = { error: e }));`,
      [c.name, { ...c.args, title }]);
    const dialog = await waitFor(`the dialog of "${c.what}"`, () => app.windows().find((w) => w.name === title && w.viewable), kWindowChangeMs);
    for (const key of c.keys ?? []) app.pressKey(dialog.id, key);
    if (c.typed) app.typeText(dialog.id, c.typed);
    app.pressKey(dialog.id, "Return");
    const answer = await waitFor(`the answer of "${c.what}"`, async () => {
      const a = await app.execute("return window.__dialog");
      return a === "open" ? null : a;
    }, 10000);
    assert.deepEqual(answer, { value: c.answer }, c.what);
  }
});

test("native dialogs answer null when closed and the path when accepted", async () => {
  const cases = [
    ["plugin:dialog|open", { title: "选择授权文件夹", directory: true, defaultPath: dir }],
    ["plugin:dialog|save", { title: "保存文件", defaultPath: path.join(dir, "name.txt"), filters: [{ name: "文本", extensions: ["txt"] }] }],
    ["plugin:dialog|message", { title: "提示", message: "已完成", kind: "info" }],
  ];
  for (const [name, args] of cases) {
    await app.execute(`window.__dialog = "open";
      window.__PALOMIR__.invoke(arguments[0], arguments[1]).then((v) => (window.__dialog = { value: v }), (e) => (window.__dialog = { error: e }));`,
      [name, args]);
    const dialog = await waitFor(`the dialog "${args.title}"`, () => app.windows().find((w) => w.name === args.title && w.viewable), kWindowChangeMs);
    assert.equal(await app.execute("return window.__dialog"), "open");
    app.closeWindow(dialog.id);
    const answer = await waitFor("the dialog's answer", async () => {
      const a = await app.execute("return window.__dialog");
      return a === "open" ? null : a;
    }, 10000);
    assert.deepEqual(answer, { value: null }, name);
  }
  // Accepting the save dialog with Return answers the proposed path.
  await app.execute(`window.__dialog = "open";
    window.__PALOMIR__.invoke("plugin:dialog|save", { title: "另存为", defaultPath: arguments[0] })
      .then((v) => (window.__dialog = { value: v }));`, [path.join(dir, "saved name.txt")]);
  const save = await waitFor("the save dialog", () => app.windows().find((w) => w.name === "另存为" && w.viewable), kWindowChangeMs);
  app.pressKey(save.id, "Return");
  const saved = await waitFor("the save dialog's answer", async () => {
    const a = await app.execute("return window.__dialog");
    return a === "open" ? null : a;
  }, 10000);
  assert.deepEqual(saved, { value: path.join(dir, "saved name.txt") });

  assert.deepEqual(await app.invoke("plugin:dialog|open", { directory: "yes" }), {
    ok: false, error: "invalid args `directory` for command `plugin:dialog|open`: invalid type: string \"yes\", expected a boolean" });
  assert.deepEqual(await app.invoke("plugin:dialog|message", {}), {
    ok: false, error: "invalid args `message` for command `plugin:dialog|message`: command plugin:dialog|message missing required key message" });

  // By now the run has opened every kind of dialog, and typed into the file dialogs.
  assert.doesNotMatch(app.stderr, /Gtk-(CRITICAL|WARNING)/, app.stderr);
});
