// The cloud's content in the real program (WebKitGTK): hostile notice HTML runs nothing, the
// page's Content-Security-Policy refuses injected script, a notice's link opens through the
// system opener, and the customer-service dialog sends a text and a picture to the cloud.
import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Program, waitFor } from "../e2e/harness.mjs";
import { startCloud } from "../cloud/server.js";
import { FORBIDDEN_SELECTOR, XSS_CORPUS, XSS_NOTICE_HTML } from "../cloud/xss_corpus.js";
import { seedSignedIn } from "./signed_in.mjs";
import { programPage } from "./program_page.mjs";

const NOTICE_LINK = "https://palomir.example/notice";

let app;
let cloud;

const { pageHas, click } = programPage(() => app);
const clickAll = (selector) => app.execute("document.querySelectorAll(arguments[0]).forEach((e) => e.click())", [selector]);
const pwned = () => app.execute("return window.__pwned ?? null");

before(async () => {
  cloud = await startCloud({ listenPort: Number(process.env.PALOMIR_E2E_CLOUD_PORT) });
  cloud.notices.setContent({
    systemMessages: XSS_CORPUS.map(([title, html], index) => ({ id: 100 + index, title, publishedAt: "", contentHtml: html })),
    popupNotice: {
      id: 9, revision: 1, displayMode: "startup", title: "服务公告",
      contentHtml: `<p>详见 <a href="${NOTICE_LINK}">公告页</a>。</p>${XSS_NOTICE_HTML}`,
    },
  });
  cloud.support.seedMessages([{ senderType: "agent", messageType: "text", content: "您好，请问有什么可以帮您？" }]);
  app = new Program();
  seedSignedIn(app.configHome);
  await app.start();
});
after(async () => {
  await app?.stop();
  await cloud?.close();
});

test("hostile notice HTML runs nothing and the notice's https link opens in the browser", async () => {
  await waitFor("the pop-up notice", () => pageHas(".desktop-content-modal .notice-body a"), 30000);
  const audit = await app.execute(`
    const bodies = [...document.querySelectorAll('.notice-body')];
    const all = bodies.flatMap((b) => [...b.querySelectorAll('*')]);
    return {
      forbidden: bodies.flatMap((b) => [...b.querySelectorAll(arguments[0])].map((e) => e.tagName)),
      handlers: all.flatMap((e) => [...e.attributes].filter((a) => /^on/i.test(a.name)).map((a) => e.tagName + ' ' + a.name)),
    };`, [FORBIDDEN_SELECTOR]);
  assert.deepEqual(audit, { forbidden: [], handlers: [] });
  app.keepScreenshot("notice-real-program");

  await clickAll(".desktop-content-modal .notice-body a");
  await waitFor("the notice link at the system opener", () => app.opened().length > 0 ? true : null, 15000);
  assert.deepEqual(app.opened(), [[NOTICE_LINK]]);
  assert.ok(await pageHas(".desktop-content-modal"), "the notice stays open");

  await click(".desktop-content-ok");
  await click(".status-message-btn");
  await waitFor("the system messages", () => pageHas(".system-message"));
  await clickAll(".system-message-body a");
  await sleep(1000);
  assert.equal(await pwned(), null);
  assert.equal(await app.execute("return location.pathname"), "/desktop");
  assert.deepEqual(app.opened(), [[NOTICE_LINK]], "no other link left the page");
  await app.execute("document.querySelector('.desktop-system-messages .desktop-content-close').click()");
});

test("the page's policy refuses an injected inline script and reports it", async () => {
  const violation = await app.executeAsync(`
    const reported = new Promise((resolve) =>
      document.addEventListener('securitypolicyviolation', (e) => resolve(e.effectiveDirective || e.violatedDirective), { once: true }));
    const script = document.createElement('script');
    script.textContent = "window.__pwned = 'inline'";
    document.body.append(script);
    return await Promise.race([reported, new Promise((resolve) => setTimeout(() => resolve('no report'), 5000))]);`);
  assert.match(violation, /^script-src/);
  assert.equal(await pwned(), null);
});

test("the support dialog sends a text and a picture that the cloud receives", async () => {
  await click(".status-support-btn");
  await waitFor("the agent's greeting", () => pageHas(".desktop-support-row.agent"), 15000);
  await app.execute(`
    const input = document.querySelector('.desktop-support-input');
    input.value = '  电脑端无法上传  ';
    input.dispatchEvent(new Event('input'));`);
  await click(".desktop-support-send");
  await waitFor("the text at the cloud", () => cloud.support.messages().some((m) => m.senderType === "user" && m.content === "电脑端无法上传"), 15000);

  // The picture is chosen as the file chooser would hand it over.
  await app.execute(`
    const bytes = Uint8Array.from(atob(arguments[0]), (c) => c.charCodeAt(0));
    const transfer = new DataTransfer();
    transfer.items.add(new File([bytes], 'screen.png', { type: 'image/png' }));
    const chooser = document.querySelector('.desktop-support-chooser[accept="image/*"]');
    chooser.files = transfer.files;
    chooser.dispatchEvent(new Event('change'));`, [PNG_BASE64]);
  const sent = await waitFor("the picture at the cloud", () => cloud.support.messages().find((m) => m.messageType === "image"), 20000);
  const [upload] = cloud.chat.uploads;
  const attachment = cloud.chat.attachment(upload.id);
  assert.equal(attachment.bytes.toString("base64"), PNG_BASE64);
  assert.equal(upload.headers.authorization, "Bearer token-88");
  assert.equal(sent.attachmentUrl, attachment.record.url);
  await waitFor("the picture shown", () => app.execute("const img = document.querySelector('.desktop-support-image'); return !!img && img.complete && img.naturalWidth > 0"), 15000);
  cloud.support.agentReply("图片已收到。");
  await waitFor("the agent's reply", () => app.execute("return document.querySelectorAll('.desktop-support-row.agent').length === 2"), 15000);
  app.keepScreenshot("support-real-program");
});

// A 24 × 16 blue PNG.
const PNG_BASE64 =
  "iVBORw0KGgoAAAANSUhEUgAAABgAAAAQCAIAAACDRijCAAAAGklEQVR42mOwbvpGFcQwatCoQaMGjRpEGQIAxzGMnxxXx+QAAAAASUVORK5CYII=";
