// The product window for the window drag benchmarks: the `quorvane` program under its own
// Xvfb and openbox, driven by WebKitWebDriver (tests/host/webdriver_session.mjs: a development
// build with QUORVANE_WEBDRIVER_AUTOMATION=1; its first file dialogs answered from
// QUORVANE_AUTOMATION_DIALOG_ANSWERS), pointer input and screen read-back through the X client
// `window_drag_x_client` (bench/window_drag/x_drag.cpp).
//
// The program: QV_WINDOW_PROGRAM, else `quorvane` beside the test host given to the benchmark.
// The X client: QV_X_DRAG_CLIENT, else bench/window_drag_x_client of the test host's build tree.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';
import { editorPage, startWebDriverSession, until } from '../../tests/host/webdriver_session.mjs';
import { percentile } from '../testhost.mjs';

const onPath = (name) => {
  try {
    execFileSync('sh', ['-c', `command -v ${name}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};

// What the window run needs, or why it cannot run here (a text for the benchmark's "skipped"
// line): the tools on the PATH, the program and the X client.
export function windowRunNeeds(testHost) {
  const build = resolve(dirname(testHost), '..', '..');
  const program = process.env.QV_WINDOW_PROGRAM ?? join(dirname(testHost), 'quorvane');
  const client = process.env.QV_X_DRAG_CLIENT ?? join(build, 'bench', 'window_drag_x_client');
  for (const tool of ['Xvfb', 'openbox', 'WebKitWebDriver', 'xprop']) {
    if (!onPath(tool)) return { missing: `${tool} is not installed` };
  }
  if (!existsSync(program)) return { missing: `no product program at ${program}` };
  // A build tree of ours says whether it is a development build (a release build never lets
  // WebDriver drive its window); another program is tried, and skipped if it never accepts.
  const cache = join(resolve(dirname(program), '..', '..'), 'CMakeCache.txt');
  if (existsSync(cache) && /^QV_DEVELOPMENT_BUILD:BOOL=OFF$/m.test(readFileSync(cache, 'utf8'))) {
    return { missing: `${program} is a release build, which WebDriver cannot drive (set QV_WINDOW_PROGRAM to a development build's quorvane)` };
  }
  if (!existsSync(client)) return { missing: `no X client at ${client}` };
  return { program, client };
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// The X client as a line protocol: `ask(line)` answers its one line of reply.
function xClient(child) {
  const lines = createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (l) => waiting.shift()?.resolve(l));
  child.once('exit', (code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`the X client ended (${code})`));
  });
  return (line) =>
    new Promise((resolveLine, reject) => {
      waiting.push({ resolve: resolveLine, reject });
      child.stdin.write(`${line}\n`);
    });
}

// A session of `program` on a 1920 x 1200 screen with `env` added; answers the page's calls,
// the X client and `screen(point)`, the screen point of a point of the page. `close` ends all
// of it. The page's local storage starts with the legal consent accepted and `settings` merged
// into the stored settings (set, then the page reloads). A program that is not a development
// build never accepts the session: the error's `sessionRefused` is true then.
export async function openProductWindow({ program, client }, { env = {}, settings = {} } = {}) {
  const session = await startWebDriverSession(program, { env: { NO_AT_BRIDGE: '1', ...env }, screen: '1920x1200x24', scriptTimeoutMs: 120000, sessionTimeoutMs: 60000 });
  try {
    const { call, id } = session;
    const s = `/session/${id}`;
    const run = (source, args = []) => call('POST', `${s}/execute/sync`, { script: source, args });
    const element = async (css) => Object.values(await call('POST', `${s}/element`, { using: 'css selector', value: css }))[0];
    const page = {
      run,
      // An async script: its value is what it passes to its last argument.
      wait: session.script,
      // Waits until `source` (a function body) returns a truthy value; answers it.
      until: (what, source, args = [], ms = 60000) => until(what, async () => (await run(source, args)) || undefined, ms),
      click: async (css) => call('POST', `${s}/element/${await element(css)}/click`, {}),
      // Clicks the button whose label or text is `name`, as a user finds it.
      clickButton: async (name) => {
        await until(`the button "${name}"`, async () =>
          (await run(
            `for (const e of document.querySelectorAll('[data-qv-bench-target]')) e.removeAttribute('data-qv-bench-target');
             const b = [...document.querySelectorAll('button')].find((e) => (e.getAttribute('aria-label') ?? e.textContent.trim()) === arguments[0]);
             if (b) b.setAttribute('data-qv-bench-target', '');
             return b !== undefined;`, [name])) || undefined, 60000);
        return call('POST', `${s}/element/${await element('[data-qv-bench-target]')}/click`, {});
      },
      // Types `text` into the element as keys over what it holds (\uE007 is Enter).
      type: async (css, text) => {
        const el = await element(css);
        await run('const e = document.querySelector(arguments[0]); e.focus(); e.select();', [css]);
        return call('POST', `${s}/element/${el}/value`, { text });
      },
      // The element's rectangle in the page (CSS pixels).
      box: (css) => run('const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.x, y: r.y, width: r.width, height: r.height };', [css]),
      // The rectangle once the element is shown and has kept it for 500 ms (the panels around
      // it have settled).
      settledBox: (css) =>
        until(`${css} to settle`, async () => {
          const rect = () => run('const e = document.querySelector(arguments[0]); if (!e) return null; const r = e.getBoundingClientRect(); return r.width > 0 ? [r.x, r.y, r.width, r.height] : null;', [css]);
          const first = await rect();
          if (first === null) return undefined;
          await pause(500);
          const second = await rect();
          return JSON.stringify(first) === JSON.stringify(second) ? { x: first[0], y: first[1], width: first[2], height: first[3] } : undefined;
        }, 60000),
    };
    await editorPage(session, 60000).ready(settings);

    const clients = session.xprop('-root', '_NET_CLIENT_LIST').match(/0x[0-9a-f]+/g) ?? [];
    if (clients.length !== 1) throw new Error(`client windows: ${clients.join(' ')}`);
    const ask = xClient(session.start(client, [], session.env, ['pipe', 'pipe', 'inherit']));
    const [, ox, oy] = (await ask(`origin ${clients[0]}`)).split(' ').map(Number);
    // The web view fills the window, at scale 1 under Xvfb.
    const screen = (p) => ({ x: Math.round(ox + p.x), y: Math.round(oy + p.y) });
    // QV_BENCH_WINDOW_SHOTS=DIR: `shot(name)` keeps the screen there as DIR/NAME.png.
    const shot = (name) => {
      if (process.env.QV_BENCH_WINDOW_SHOTS) execFileSync('import', ['-window', 'root', join(process.env.QV_BENCH_WINDOW_SHOTS, `${name}.png`)], { env: session.env });
    };
    return { page, x: { ask }, screen, shot, close: session.close };
  } catch (e) {
    await session.close();
    throw e;
  }
}

// Adds an effect through the effects search as a user does: its name typed, Enter once the
// search lists results.
export async function addEffect(page, query) {
  const box = 'input[aria-label="search effects"]';
  await page.click(box);
  await page.until('the effects menu to open', `const e = document.querySelector('${box}'); if (document.activeElement !== e) e.focus(); return e.getAttribute('aria-expanded') === 'true';`);
  await page.type(box, query);
  await page.until(`results for "${query}"`, `return document.querySelector('${box}').value === ${JSON.stringify(query)} && document.querySelector('[role="menuitem"], [role="option"]') !== null;`).catch(async (e) => {
    throw new Error(`${e.message}: ${JSON.stringify(await page.run(`const e = document.querySelector('${box}'); return [e.value, e.getAttribute('aria-expanded'), document.activeElement?.outerHTML.slice(0, 160), Math.round(performance.now()), window.__qvWindowBench?.focus];`))}`);
  });
  await page.type(box, '\uE007');
}

// Page instruments of a drag in the window: the bridge's calls that render (counted, and the
// `update_effect_params` arguments kept) and the frames the page hands to the native presenter.
export function instrumentScript() {
  return `
    const w = window;
    if (w.__qvWindowBench) return true;
    const b = (w.__qvWindowBench = { updates: [], renders: 0, pushes: 0, armed: false, inFlight: 0, calls: [], focus: [] });
    // Where focus went, and from which script (for a setup step that loses its typing).
    document.addEventListener('focusin', (e) => {
      const t = e.target;
      b.focus.push([Math.round(performance.now()), t.getAttribute?.('aria-label') ?? t.tagName, String(new Error().stack).split('\\n').slice(2, 6).join(' < ')]);
      if (b.focus.length > 12) b.focus.shift();
    }, true);
    const shared = w.__quorvaneSharedInvoke;
    if (typeof shared !== 'function') return false;
    b.shared = shared;
    w.__quorvaneSharedInvoke = function (name, argsJson, done) {
      if (b.armed && /^(native_present_frame|native_present_render_payload|present_pending_frame)$/.test(name)) b.pushes++;
      if (b.armed && (name === 'update_effect_params' || name === 'render_effect_stack')) {
        b.renders++;
        if (name === 'update_effect_params') b.updates.push(argsJson);
      }
      if (name !== 'update_effect_params' && name !== 'render_effect_stack') return shared.call(this, name, argsJson, done);
      b.inFlight++;
      b.lastActivity = performance.now();
      const call = b.armed ? [performance.now(), null] : null;
      if (call) b.calls.push(call);
      return shared.call(this, name, argsJson, (...answer) => {
        b.inFlight--;
        b.lastActivity = performance.now();
        if (call) call[1] = performance.now();
        return done(...answer);
      });
    };
    const origFetch = w.fetch.bind(w);
    w.fetch = (input, init) => {
      const url = typeof input === 'string' ? input : input.url;
      if (b.armed && /\\/invoke\\/(native_present_frame|native_present_render_payload|present_pending_frame)$/.test(url)) b.pushes++;
      return origFetch(input, init);
    };
    return true;`;
}

// The kept \`update_effect_params\` calls once more, back to back through the same bridge call
// without the page: the bare rate. Each names the generation the one before answered. Mode
// "bare" asks for no native hand-off; "handoff" keeps the page's hand-off in the calls; "present"
// also asks the presenter to show each answered frame (\`present_pending_frame\`, not waited
// for), as the page does.
export const bareReplayScript = `
  const [mode, done] = arguments;
  const keepNative = mode !== 'bare';
  const b = window.__qvWindowBench;
  const bodies = b.updates.map((t) => JSON.parse(t));
  const call = (args) => new Promise((resolve) => b.shared('update_effect_params', JSON.stringify(args), (status, value) => resolve({ status, value })));
  (async () => {
    let generation = null, ok = 0, error = null;
    const started = performance.now();
    for (const args of bodies) {
      if (!keepNative) for (const k of ['presentNative', 'nativePresentSession', 'nativePresentHandoffNonce', 'nativeAckOnly', 'nativePresentImmediate']) delete args[k];
      if (generation !== null) args.expectedGeneration = generation;
      let r = await call(args);
      const stale = r.status !== 200 && /mirror at (\\d+)/.exec(String(r.value));
      if (stale) {
        args.expectedGeneration = Number(stale[1]);
        r = await call(args);
      }
      if (r.status === 200 && r.value instanceof ArrayBuffer && r.value.byteLength >= 18) {
        ok++;
        generation = Number(new DataView(r.value).getBigUint64(9, true));
        if (mode === 'present') {
          b.shared('present_pending_frame', JSON.stringify({ generation, lane: 1, expectedSession: args.nativePresentSession, expectedHandoffNonce: args.nativePresentHandoffNonce }), () => {});
        }
      } else error ??= r.status + ' ' + String(r.value).slice(0, 200);
    }
    const seconds = (performance.now() - started) / 1000;
    done({ rate: bodies.length / Math.max(seconds, 1e-6), ok, count: bodies.length, error });
  })();`;

// The native presenter's own count of presented frames.
export const presentSequenceScript = `
  const [done] = arguments;
  window.__qvWindowBench.shared('get_native_present_lifecycle', '{}', (status, value) => {
    try {
      const l = JSON.parse(value);
      done({ status, sequence: l.presentSequence ?? null, revealed: l.revealed ?? null, initialized: l.initialized ?? null });
    } catch (e) {
      done({ status, sequence: null, error: String(value) });
    }
  });`;

// A command of the page's bridge with its JSON answer.
export const sharedCallScript = `
  const [name, args, done] = arguments;
  window.__qvWindowBench.shared(name, JSON.stringify(args), (status, value) => done({ status, value: typeof value === 'string' ? value : String(value) }));`;

async function sharedCall(page, name, args) {
  const { status, value } = await page.wait(sharedCallScript, [name, args]);
  if (status !== 200) throw new Error(`${name}: ${status} ${value}`);
  return JSON.parse(value);
}

// Runs a page-route benchmark (a bench/*.mjs against quorvane-testhost) as a child in this
// run and answers its output lines, for the comparison figures.
export function pageRoute(script, testHost, env = {}) {
  return new Promise((resolveRun) => {
    const child = spawn(process.execPath, [script, testHost], { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (c) => (out += c));
    child.stderr.on('data', (c) => (out += c));
    child.once('exit', (code) => resolveRun({ code, lines: out.trim().split('\n') }));
  });
}

// Vulkan on lavapipe (build/lavapipe, as scripts/setup fetches it) when it is there.
export function lavapipeEnv() {
  const icd = fileURLToPath(new URL('../../build/lavapipe/lvp_icd.json', import.meta.url));
  return existsSync(icd) ? { VK_ICD_FILENAMES: icd, VK_DRIVER_FILES: icd } : {};
}

// Waits until the native presenter has shown a frame and answers its presented count; null
// when it is not initialized (the page then paints its own canvas).
export async function presenting(page) {
  return until('the native presenter to show a frame or to stay off', async () => {
    const l = await page.wait(presentSequenceScript);
    if (l.initialized === false && (await page.run('return document.querySelector("canvas.qv-canvas-element")?.width > 0;'))) return null;
    return l.sequence > 0 && l.revealed === true ? l.sequence : undefined;
  }, 60000);
}

// Painted frames are read-backs of the whole canvas area that differ from the one before.
export async function watchCanvasArea(w) {
  const area = await w.page.box('[data-testid="canvas-area"]');
  const at = w.screen({ x: area.x, y: area.y });
  await w.x.ask(`watch ${at.x} ${at.y} ${Math.round(area.width)} ${Math.round(area.height)}`);
}

// The drag in the window from `press` (screen point) along x to `x1` and back, at 60 moves a
// second for `ms`, then `steps` single moves about `stepAt` (`stride` pixels apart), each
// waited for on screen; the page's counts and the bare replay of its updates.
export async function measureDrag(w, { name, press, x1, ms, steps, stepAt, stride }) {
  const { page, x } = w;
  w.shot(`${name}-before`);
  const before = await presenting(page);
  // The renders of the last edit first: a whole render on lavapipe can take seconds, and a
  // drag started meanwhile would measure that render instead of the drag. The page may follow
  // an answered render with another (a finer quality step), so the page must have had no render
  // in flight for a while.
  await page.until('the last edit to be rendered', 'const b = window.__qvWindowBench; return b.inFlight === 0 && performance.now() - (b.lastActivity ?? 0) > 2000;', [], 180000);
  // With QV_BENCH_WINDOW_SHOTS the drag's first painted frames are kept there too
  // (NAME-frames/frame-NNN.ppm), to see what was counted.
  if (process.env.QV_BENCH_WINDOW_SHOTS) {
    const kept = join(process.env.QV_BENCH_WINDOW_SHOTS, `${name}-frames`);
    mkdirSync(kept, { recursive: true });
    await x.ask(`keep ${kept} 16`);
  }
  // The presenter's own timings of the drag's frames (upload, acquire, encode-submit-present).
  if (before !== null) await sharedCall(page, 'configure_native_present_diagnostics', { enabled: true, reset: true });
  await x.ask(`press ${press.x} ${press.y}`);
  await page.run('window.__qvWindowBench.armed = true; window.__qvWindowBench.armedAt = performance.now();');
  const [, moves, frames, ...dragLatency] = (await x.ask(`drag ${press.x} ${x1} ${press.y} ${ms} 60`)).split(' ').map(Number);
  await page.run('window.__qvWindowBench.armed = false;');
  const after = before === null ? null : (await page.wait(presentSequenceScript)).sequence;
  const performance = before === null ? null : (await sharedCall(page, 'get_native_present_diagnostics', {})).performance;
  if (before !== null) await sharedCall(page, 'configure_native_present_diagnostics', { enabled: false, reset: false });
  w.shot(`${name}-after`);
  const latencies = [];
  for (let i = 0; i < steps; i++) {
    const offset = stride * (i + 1) * (i % 2 === 0 ? 1 : -1);
    latencies.push(Number((await x.ask(`step ${stepAt + offset} ${press.y} 2000`)).split(' ')[1]));
  }
  await x.ask(`release ${stepAt} ${press.y}`);
  // The render calls' times: when each was sent into the drag, and how long it took to answer.
  const m = await page.run('const b = window.__qvWindowBench; return { updates: b.updates.length, renders: b.renders, pushes: b.pushes, calls: b.calls.map(([s, e]) => [s - b.armedAt, e === null ? null : e - s]) };');
  const none = { rate: NaN, ok: 0, count: 0, error: 'no updates' };
  const bare = m.updates > 0 ? await page.wait(bareReplayScript, ['bare']) : none;
  // With the presenter on, the same calls once more with the page's hand-off to the presenter
  // kept in them, then also presenting each: what the hand-off and the presenting cost a call.
  const bareNative = m.updates > 0 && before !== null ? await page.wait(bareReplayScript, ['handoff']) : null;
  const barePresent = m.updates > 0 && before !== null ? await page.wait(bareReplayScript, ['present']) : null;
  return { seconds: ms / 1000, moves, frames, dragLatency, presented: before === null ? null : after - before, steps: latencies, ...m, bare, bareNative, barePresent, performance };
}

// The figures of one window run, and the goals (30 frames painted a second, 0.8x the bare
// calls, p95 input to painted within 33 ms with every step on screen).
export function reportDrag(label, r) {
  const fps = r.frames / r.seconds;
  const renders = r.renders / r.seconds;
  const ratio = fps / r.bare.rate;
  const shown = r.steps.filter((ms) => ms >= 0);
  const p95 = percentile(shown, 95);
  const presenter = r.presented === null ? 'the native presenter is off (the page paints its canvas)' : `${(r.presented / r.seconds).toFixed(1)} frames/s presented by the native presenter`;
  console.log(`${label}: ${fps.toFixed(1)} frames painted/s on screen, ${presenter}, ${renders.toFixed(1)} renders/s from the page (${r.updates} parameter updates), ${r.pushes} native frame hand-offs from the page, ${r.moves} pointer moves in ${r.seconds} s`);
  console.log(`${label}: during the drag, a move to the next change on screen median ${percentile(r.dragLatency, 50).toFixed(1)} ms, p95 ${percentile(r.dragLatency, 95).toFixed(1)} ms (${r.dragLatency.length} of ${r.moves} moves followed by a change before the next move)`);
  console.log(`${label}: single steps, input to painted: median ${percentile(shown, 50).toFixed(1)} ms, p95 ${p95.toFixed(1)} ms, worst ${Math.max(...shown).toFixed(1)} ms (${shown.length}/${r.steps.length} reached the screen)`);
  const answered = r.calls.filter(([, ms]) => ms !== null);
  if (answered.length > 0) {
    const took = answered.map(([, ms]) => ms);
    console.log(`${label}: the page's render calls: first sent ${r.calls[0][0].toFixed(0)} ms into the drag, answered in median ${percentile(took, 50).toFixed(1)} ms, p95 ${percentile(took, 95).toFixed(1)} ms, longest ${Math.max(...took).toFixed(1)} ms`);
  }
  console.log(`${label}: bare update_effect_params through the bridge ${r.bare.rate.toFixed(1)} calls/s (${r.bare.ok}/${r.bare.count} answered${r.bare.error ? `; ${r.bare.error}` : ''})`);
  if (r.performance) {
    const g = (key) => `${key} ${r.performance[key]?.meanMs?.toFixed(1)} ms mean, ${r.performance[key]?.maxMs?.toFixed(1)} ms max (${r.performance[key]?.samples})`;
    console.log(`${label}: the presenter's frames: ${['presentationIntervals', 'upload', 'acquire', 'encodeSubmitPresent'].map(g).join('; ')}`);
  }
  const replay = (x) => `${x.rate.toFixed(1)} calls/s (${x.ok}/${x.count} answered${x.error ? `; ${x.error}` : ''})`;
  if (r.bareNative) console.log(`${label}: the same calls with the page's native hand-off kept in them ${replay(r.bareNative)}; and each frame also presented ${replay(r.barePresent)}`);
  console.log(`${label}: goal 30 frames/s ${fps >= 30 ? 'met' : 'MISSED'}; goal 0.8x bare ${Number.isFinite(ratio) ? ratio.toFixed(2) : 'n/a'}x ${ratio >= 0.8 ? 'met' : 'MISSED'} (renders ${(renders / r.bare.rate).toFixed(2)}x); goal on screen within 33 ms (p95 ${p95.toFixed(1)}) ${shown.length === r.steps.length && p95 <= 33 ? 'met' : 'MISSED'}`);
}

// The runs of a window benchmark: the GPU switched off (the CPU render path; the native
// presenter, which needs the GPU device, stays off and the page paints), and the device on
// lavapipe where it is set up (the presenter on; effects with CPU kernels keep to them on a
// software device).
export const renderPaths = [
  ['QUORVANE_DISABLE_GPU=1', { QUORVANE_DISABLE_GPU: '1' }],
  ['lavapipe', {}],
];

// Runs `runPath(name, env)` (or each drag of an object of them by name) for each render path
// and reports it, then (outside the smoke) the page route `pageScript` through the test host;
// answers the exit status.
export async function runWindowBench(label, hostExe, runPath, pageScript, cleanUp) {
  let failed = false;
  try {
    // QV_BENCH_WINDOW_ONLY=NAME runs that render path alone, without the page route.
    const only = process.env.QV_BENCH_WINDOW_ONLY;
    // One drag, or several by name: each runs on every render path.
    const drags = typeof runPath === 'function' ? [['', runPath]] : Object.entries(runPath).map(([n, f]) => [` ${n}`, f]);
    for (const [name, env] of renderPaths.filter(([n]) => only === undefined || n === only)) {
      for (const [drag, run] of drags) reportDrag(`${label}${drag} ${name}`, await run(`${drag.trim()} ${name}`.trim(), { ...lavapipeEnv(), ...env }));
    }
    if (process.env.QV_BENCH_SMOKE !== '1' && only === undefined) {
      const page = await pageRoute(pageScript, hostExe);
      for (const line of page.lines) console.log(`page route: ${line}`);
      if (page.code !== 0) throw new Error(`the page route ended with ${page.code}`);
    }
  } catch (err) {
    if (err?.sessionRefused) {
      console.log(`${label}: skipped (${err.message}; a release build never does, the window benchmarks need a development build)`);
    } else {
      console.error(String(err?.stack ?? err));
      failed = true;
    }
  } finally {
    cleanUp();
  }
  return failed ? 1 : 0;
}
