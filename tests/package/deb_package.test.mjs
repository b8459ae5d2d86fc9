// The program's Debian package as `cmake --build build --target package` makes it: packed
// afresh from the built tree by cpack into a temporary folder, then read with dpkg-deb.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import zlib from "node:zlib";
import { debianLicense } from "../../packaging/copyright.mjs";

const config = process.env.PALOMIR_CPACK_CONFIG;
const version = process.env.PALOMIR_VERSION;
const source = path.resolve(import.meta.dirname, "../..");
let dir;
let deb;
let ddeb;
let unpacked;

const run = (program, args) => execFileSync(program, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });

before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), "palomir-deb-"));
  run("cpack", ["--config", config, "-B", dir]);
  deb = path.join(dir, `palomir_${version}_amd64.deb`);
  ddeb = path.join(dir, `palomir-dbgsym_${version}_amd64.ddeb`);
  unpacked = path.join(dir, "root");
  run("dpkg-deb", ["-x", deb, unpacked]);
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
  const entry = path.join(unpacked, "usr/share/applications/palomir.desktop");
  assert.equal(run("desktop-file-validate", [entry]), "");
  const text = fs.readFileSync(entry, "utf8");
  assert.match(text, /^Exec=palomir$/m);
  assert.match(text, /^Icon=palomir$/m);
  assert.ok(fs.statSync(path.join(unpacked, "usr/bin/palomir")).size > 0);
});

// Lintian's tags for both packages, as "E: palomir: tag [where]" lines; info tags left out.
function lintianTags() {
  let output;
  try {
    output = run("lintian", ["--pedantic", "--display-level", ">=warning", deb, ddeb]);
  } catch (failure) {
    output = failure.stdout; // lintian exits non-zero when it reports an error
  }
  return output.split("\n").filter((line) => /^[EW]: /.test(line));
}

test("lintian reports no error, and each warning it gives is explained in the README's package section", () => {
  const tags = lintianTags();
  assert.deepEqual(tags.filter((line) => line.startsWith("E: ")), [], "errors");
  const readme = fs.readFileSync(path.join(source, "README.md"), "utf8");
  const packageSection = readme.slice(readme.indexOf("## The Debian package"));
  for (const line of tags.filter((tag) => tag.startsWith("W: "))) {
    const tag = line.split(/\s+/)[2];
    assert.ok(packageSection.includes(tag), `warning not explained in the README: ${line}`);
  }
});

test("the packaged program is built with the distribution's hardening", () => {
  const program = path.join(unpacked, "usr/bin/palomir");
  const readelf = (...args) => run("readelf", ["-W", ...args, program]);
  const imports = readelf("--dyn-syms");
  const endbr64 = Buffer.from("f30f1efa", "hex");
  let landingPads = 0;
  const bytes = fs.readFileSync(program);
  for (let at = bytes.indexOf(endbr64); at !== -1; at = bytes.indexOf(endbr64, at + 1)) landingPads++;
  for (const [what, holds] of [
    ["position-independent", /Type:\s+DYN/.test(readelf("-h"))],
    ["relocations read-only after start (RELRO)", /GNU_RELRO/.test(readelf("-l"))],
    ["every symbol bound at start (BIND_NOW)", /\(FLAGS\)\s+BIND_NOW/.test(readelf("-d"))],
    ["a non-executable stack", /GNU_STACK.* RW /.test(readelf("-l"))],
    ["stack protector (-fstack-protector-strong)", /__stack_chk_fail@/.test(imports)],
    ["fortified calls (_FORTIFY_SOURCE)", /__\w+_chk@/.test(imports)],
    // -fcf-protection starts every function with an endbr64; without it only the C start files have one.
    ["control-flow protection landing pads (-fcf-protection)", landingPads > 1000],
    ["stripped", !/\.debug_info/.test(readelf("-S"))],
  ]) {
    assert.ok(holds, what);
  }
});

test("its documentation: a machine-readable copyright naming every bundled package's licence, a changelog and a manual page", () => {
  const doc = path.join(unpacked, "usr/share/doc/palomir");
  const copyright = fs.readFileSync(path.join(doc, "copyright"), "utf8");
  assert.match(copyright, /^Format: https:\/\/www\.debian\.org\/doc\/packaging-manuals\/copyright-format\/1\.0\/$/m);
  assert.match(copyright, /^Files: \*\nCopyright: Velto\nLicense: proprietary$/m);
  const bundled = JSON.parse(fs.readFileSync(path.join(source, "web/dist.packages.json"), "utf8"));
  assert.ok(bundled.some((folder) => folder.endsWith("/vue-router")) && bundled.some((folder) => folder.endsWith("/dompurify")));
  for (const folder of bundled) {
    const meta = JSON.parse(fs.readFileSync(path.join(source, "web", folder, "package.json"), "utf8"));
    const paragraph = copyright.split("\n\n").find((text) => text.startsWith(`Files: web/${folder}/*\n`));
    assert.ok(paragraph, folder);
    assert.match(paragraph, new RegExp(`^License: ${debianLicense(meta.license).replace(/[.()]/g, "\\$&")}$`, "m"), folder);
    assert.match(paragraph, new RegExp(`^Comment: ${meta.name} ${meta.version},`, "m"), folder);
  }
  const changelog = zlib.gunzipSync(fs.readFileSync(path.join(doc, "changelog.gz"))).toString("utf8");
  assert.match(changelog.split("\n")[0], new RegExp(`^palomir \\(${version.replace(/\./g, "\\.")}\\) `));
  const manual = zlib.gunzipSync(fs.readFileSync(path.join(unpacked, "usr/share/man/man1/palomir.1.gz"))).toString("utf8");
  assert.match(manual, /^\.TH PALOMIR 1 /m);
});

test("the synopsis does not begin with the package's name and the description is wrapped", () => {
  const description = run("dpkg-deb", ["-f", deb, "Description"]).replace(/\n$/, "").split("\n");
  assert.doesNotMatch(description[0], /^palomir\b/i);
  for (const line of description) assert.ok(line.length <= 80, `too long: ${line}`);
  assert.ok(description.length > 2, "a long description follows the synopsis");
});

test("palomir-dbgsym beside the .deb holds the packaged program's debug information under its build id", () => {
  const buildId = /Build ID: ([0-9a-f]+)/.exec(run("readelf", ["-n", path.join(unpacked, "usr/bin/palomir")]))[1];
  const debugFile = `./usr/lib/debug/.build-id/${buildId.slice(0, 2)}/${buildId.slice(2)}.debug`;
  const listed = run("dpkg-deb", ["-c", ddeb]);
  assert.ok(listed.includes(debugFile), debugFile);
  assert.equal(run("dpkg-deb", ["-f", ddeb, "Depends"]).trim(), `palomir (= ${version})`);
  assert.equal(run("dpkg-deb", ["-f", ddeb, "Build-Ids"]).trim(), buildId);
  const debug = path.join(dir, "debug-root");
  run("dpkg-deb", ["-x", ddeb, debug]);
  assert.match(run("readelf", ["-S", "-W", path.join(debug, debugFile)]), /\.debug_info/);
});
