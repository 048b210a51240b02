// The page bridge in a real browser: Debian's Chromium loads the test page from the loopback
// host, invokes commands and receives a JSON answer, a binary answer and an event.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { chromium } from "playwright-core";

const hostPath = process.env.QV_FIXTURE_HOST;
const browserPath = process.env.QV_CHROMIUM || "/usr/lib/chromium/chromium";

let host;
let browser;
let startUrl;

function readLine(stream, pattern) {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: stream });
    const timer = setTimeout(() => reject(new Error("the host printed no start line")), 20000);
    lines.on("line", (line) => {
      const m = pattern.exec(line);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
  });
}

before(async () => {
  assert.ok(hostPath, "QV_FIXTURE_HOST names the fixture host");
  host = spawn(hostPath, [], { stdio: ["ignore", "pipe", "inherit"] });
  process.on("exit", () => host.kill("SIGTERM"));
  const m = await readLine(
    host.stdout,
    /^quorvane-testhost listening on (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]{64})$/,
  );
  startUrl = m[1];
  const args = process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [];
  browser = await chromium.launch({ executablePath: browserPath, headless: true, args });
});

after(async () => {
  if (host) host.kill("SIGTERM");
  if (browser) await browser.close();
});

test("the page invokes commands and receives JSON, bytes and an event", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(startUrl);
  // The token was exchanged for a cookie and the address bar no longer shows it.
  assert.ok(!page.url().includes("token="), page.url());
  const cookies = await context.cookies();
  assert.equal(cookies.length, 1);
  assert.equal(cookies[0].httpOnly, true);

  const results = await page.evaluate(() => window.bridgeTest);
  assert.deepEqual(errors, []);
  assert.deepEqual(results.json, { category: "glow", window: "main" });
  assert.equal(results.binaryIsArrayBuffer, true);
  assert.deepEqual(results.binary, [84, 58, 1, 2, 3, 250]); // "T:" then the body
  assert.equal(results.unknown, "Command foo not found");
  assert.deepEqual(results.event, { message: "hello" });
  assert.deepEqual(results.capabilities, { sharedBuffers: false, nativePresenter: false });
  await context.close();
});

test("the page is served with every directive of its policy", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(startUrl);
  const response = await context.request.get(new URL(startUrl).origin + "/index.html");
  assert.equal(
    response.headers()["content-security-policy"],
    "default-src 'self'; script-src 'self'; connect-src 'self'; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'",
  );
  await context.close();
});

test("the session cookie calls commands only with the host's own Origin", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(startUrl);
  const origin = new URL(startUrl).origin;
  const post = (headers) =>
    context.request.post(origin + "/invoke/get_presets", {
      headers: { "content-type": "application/json", ...headers },
      data: JSON.stringify({ category: "c" }),
      failOnStatusCode: false,
    });
  const own = await post({ origin });
  assert.equal(own.status(), 200);
  assert.deepEqual(await own.json(), { category: "c", window: "main" });
  assert.equal((await post({ origin: "http://evil.example" })).status(), 403);
  assert.equal((await post({ origin: "null" })).status(), 403);
  await context.close();
});

test("a channel argument carries ordered messages to its page until the page leaves", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(startUrl);
  const origin = new URL(startUrl).origin;
  await page.goto(origin + "/channel.html");
  const results = await page.evaluate(() => window.channelTest);
  assert.deepEqual(results.messages, [{ n: 1 }, { n: 2 }, { n: 3 }]);
  // The page goes; from the next page, the command's later sends on the old channel fail.
  await page.goto(origin + "/index.html");
  const late = await page.evaluate(() =>
    import("/bridge.js").then((m) => m.invoke("list_desktop_video_sources", {})),
  );
  assert.equal(late, `the page of channel ${results.answer} is gone`);
  await context.close();
});
