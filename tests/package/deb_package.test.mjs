// The program's Debian package as `cmake --build build --target package` makes it: packed
// afresh from the built tree by cpack into a temporary folder, then read with dpkg-deb.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";

const config = process.env.PALOMIR_CPACK_CONFIG;
const version = process.env.PALOMIR_VERSION;
let dir;
let deb;

const run = (program, args) => execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-deb-"));
  run("cpack", ["--config", config, "-B", dir]);
  deb = path.join(dir, `palomir_${version}_amd64.deb`);
});
after(() => fs.rmSync(dir, { recursive: true, force: true }));

test("the package holds the program, its menu entry and its icons in the hicolor theme", () => {
  const listed = run("dpkg-deb", ["-c", deb]).split("\n").map((line) => line.split(/\s+/).slice(5).join(" "));
  for (const [what, file] of [
    ["the program", "./usr/bin/palomir"],
    ["the menu entry", "./usr/share/applications/palomir.desktop"],
    ["the small icon", "./usr/share/icons/hicolor/32x32/apps/palomir.png"],
    ["the icon", "./usr/share/icons/hicolor/128x128/apps/palomir.png"],
    ["the large icon", "./usr/share/icons/hicolor/256x256/apps/palomir.png"],
  ]) {
    assert.ok(listed.includes(file), `${what}: ${file}`);
  }
  const mode = run("dpkg-deb", ["-c", deb]).split("\n").find((line) => line.endsWith("./usr/bin/palomir"));
  assert.match(mode, /^-rwxr-xr-x root\/root/);
});

test("its control fields name the computed library dependencies and a CJK font, and recommend GStreamer and colour emoji", () => {
  const field = (name) => run("dpkg-deb", ["-f", deb, name]).trim();
  assert.equal(field("Package"), "palomir");
  assert.equal(field("Version"), version);
  assert.equal(field("Architecture"), "amd64");
  const depends = field("Depends");
  for (const library of ["libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libc6", "libvips"]) {
    assert.match(depends, new RegExp(`(^|, )${library}[^,]*`), library);
  }
  assert.match(depends, /libc6 \(>= [\d.]+\)/, "versions come from the libraries' symbols");
  // The fonts that the stylesheet names for Linux: without a CJK font every label is a box.
  assert.match(depends, /(^|, )fonts-wqy-microhei \| fonts-noto-cjk(,|$)/);
  const recommends = field("Recommends").split(", ");
  for (const wanted of ["gstreamer1.0-plugins-good", "fonts-noto-color-emoji"]) assert.ok(recommends.includes(wanted), wanted);
});

test("the menu entry passes desktop-file-validate and starts the installed program", () => {
  const unpacked = path.join(dir, "root");
  run("dpkg-deb", ["-x", deb, unpacked]);
  const entry = path.join(unpacked, "usr/share/applications/palomir.desktop");
  assert.equal(run("desktop-file-validate", [entry]), "");
  const text = fs.readFileSync(entry, "utf8");
  assert.match(text, /^Exec=palomir$/m);
  assert.match(text, /^Icon=palomir$/m);
  assert.ok(fs.statSync(path.join(unpacked, "usr/bin/palomir")).size > 0);
});
