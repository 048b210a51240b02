// How fast a browser without a GPU shows a 1920 x 1080 frame on each way the page can paint a
// canvas: a WebGL2 texture upload and one quad (the canvas view's "webgl" path, with its
// context settings), a 2D context's `putImageData` (its "2d" path), and two ImageBitmap ways
// (`createImageBitmap` then `drawImage` on a 2D context, or `transferFromImageBitmap` on a
// "bitmaprenderer" context). Each runs in the same Chromium page, one after the other, under
// `--disable-gpu` (software compositing, SwiftShader WebGL: the compositor reads every WebGL
// frame back) and under `--use-angle=swiftshader` (SwiftShader for WebGL and the compositor).
// Measured in the page, per path: the paint call, the time from the paint to the next
// animation frame (as the canvas benchmark waits for a painted frame), and the frames shown per
// second when every animation frame paints a new frame for 2 s (the display gives at most 60);
// and from a Chromium trace, the renderer main thread's time a frame in the compositor's layer
// update (`LayerTreeHost::DoUpdateLayers`), where a canvas hands its new pixels over: under
// software compositing a WebGL canvas is read back there.
//
//   node bench/present_path.mjs [PATH-TO-quorvane-testhost, unused]   (QV_BENCH_SMOKE=1: short)
import { createRequire } from 'node:module';
import { chromiumPath, withLegalConsentAccepted } from '../frontend/e2e/server.mjs';

const { chromium } = createRequire(new URL('../frontend/package.json', import.meta.url))('playwright-core');

const smoke = process.env.QV_BENCH_SMOKE === '1';
const browsers = {
  '--disable-gpu': ['--disable-gpu'],
  'SwiftShader WebGL and compositing': ['--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'],
};
const paths = ['webgl', '2d', '2d ImageBitmap', 'bitmaprenderer'];

async function measure({ path, rounds, throughputMs }) {
  const W = 1920;
  const H = 1080;
  const frames = [];
  for (let k = 0; k < 4; k++) {
    const data = new Uint8ClampedArray(W * H * 4);
    for (let i = 0; i < data.length; i += 4) {
      data[i] = (i / 4 + k * 40) % 256;
      data[i + 1] = 90;
      data[i + 2] = 160 + k;
      data[i + 3] = 255;
    }
    frames.push(new ImageData(data, W, H));
  }
  // As in the editor: the canvas at its frame size, scaled down to fit by a transformed parent.
  document.body.replaceChildren();
  const parent = document.createElement('div');
  parent.style.transform = 'scale(0.65)';
  parent.style.transformOrigin = '0 0';
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  canvas.style.imageRendering = 'pixelated';
  parent.appendChild(canvas);
  document.body.appendChild(parent);
  let draw;
  let renderer = '';
  if (path === 'webgl') {
    const gl = canvas.getContext('webgl2', { alpha: true, premultipliedAlpha: false, antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false });
    if (!gl) return { error: 'no WebGL2' };
    const info = gl.getExtension('WEBGL_debug_renderer_info');
    renderer = info ? gl.getParameter(info.UNMASKED_RENDERER_WEBGL) : gl.getParameter(gl.RENDERER);
    const shader = (type, source) => {
      const s = gl.createShader(type);
      gl.shaderSource(s, source);
      gl.compileShader(s);
      return s;
    };
    const program = gl.createProgram();
    gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p; out vec2 uv; void main() { uv = vec2(p.x * 0.5 + 0.5, 0.5 - p.y * 0.5); gl_Position = vec4(p, 0.0, 1.0); }'));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision mediump float; in vec2 uv; uniform sampler2D f; out vec4 c; void main() { c = texture(f, uv); }'));
    gl.linkProgram(program);
    gl.useProgram(program);
    gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
    gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([-1, -1, 1, -1, -1, 1, 1, 1]), gl.STATIC_DRAW);
    gl.enableVertexAttribArray(0);
    gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
    gl.bindTexture(gl.TEXTURE_2D, gl.createTexture());
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 1);
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, W, H, 0, gl.RGBA, gl.UNSIGNED_BYTE, frames[0].data);
    gl.viewport(0, 0, W, H);
    draw = (f) => {
      gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, f.data);
      gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
      // Submitted when painted, as the page's painter does.
      const fence = gl.fenceSync(gl.SYNC_GPU_COMMANDS_COMPLETE, 0);
      gl.flush();
      if (fence) gl.deleteSync(fence);
    };
  } else if (path === '2d') {
    const ctx = canvas.getContext('2d', { colorSpace: 'srgb' });
    draw = (f) => ctx.putImageData(f, 0, 0);
  } else if (path === '2d ImageBitmap') {
    const ctx = canvas.getContext('2d', { colorSpace: 'srgb' });
    draw = async (f) => {
      const bitmap = await createImageBitmap(f);
      ctx.drawImage(bitmap, 0, 0);
      bitmap.close();
    };
  } else {
    const ctx = canvas.getContext('bitmaprenderer');
    draw = async (f) => ctx.transferFromImageBitmap(await createImageBitmap(f));
  }
  const nextFrame = () => new Promise((r) => requestAnimationFrame(r));
  for (let i = 0; i < 10; i++) {
    await draw(frames[i % 4]);
    await nextFrame();
  }
  const call = [];
  const shown = [];
  for (let i = 0; i < rounds; i++) {
    await nextFrame();
    const t0 = performance.now();
    await draw(frames[i % 4]);
    const t1 = performance.now();
    await nextFrame();
    call.push(t1 - t0);
    shown.push(performance.now() - t0);
  }
  let count = 0;
  const start = performance.now();
  while (performance.now() - start < throughputMs) {
    await draw(frames[count % 4]);
    count++;
    await nextFrame();
  }
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  return { renderer, call: median(call), shown: median(shown), fps: count / ((performance.now() - start) / 1000), frames: 10 + rounds + count };
}

let status = 0;
for (const [name, flags] of Object.entries(browsers)) {
  const browser = withLegalConsentAccepted(await chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    args: ['--disable-dev-shm-usage', ...(process.getuid?.() === 0 ? ['--no-sandbox'] : []), ...flags],
  }));
  try {
    const page = await (await browser.newContext({ viewport: { width: 1400, height: 900 } })).newPage();
    for (const path of paths) {
      await page.goto('about:blank');
      const tracing = await browser.newBrowserCDPSession();
      const events = [];
      tracing.on('Tracing.dataCollected', (e) => events.push(...e.value));
      const complete = new Promise((resolve) => tracing.once('Tracing.tracingComplete', resolve));
      await tracing.send('Tracing.start', { traceConfig: { includedCategories: ['cc'] }, transferMode: 'ReportEvents' });
      const r = await page.evaluate(measure, { path, rounds: smoke ? 5 : 60, throughputMs: smoke ? 300 : 2000 });
      await tracing.send('Tracing.end');
      await complete;
      await tracing.detach();
      const main = new Set(events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain').map((e) => `${e.pid}:${e.tid}`));
      const updateMs = events.filter((e) => e.ph === 'X' && e.name === 'LayerTreeHost::DoUpdateLayers' && main.has(`${e.pid}:${e.tid}`)).reduce((ms, e) => ms + e.dur / 1000, 0);
      if (r.error) {
        console.log(`${name}, ${path}: ${r.error}`);
        continue;
      }
      console.log(
        `${name}, ${path}: paint call ${r.call.toFixed(1)} ms, paint to next animation frame ${r.shown.toFixed(1)} ms, ${r.fps.toFixed(1)} frames/s, main thread in the layer update ${(updateMs / r.frames).toFixed(1)} ms a frame${r.renderer ? ` (${r.renderer})` : ''}`,
      );
    }
  } catch (err) {
    console.error(String(err?.stack ?? err));
    status = 1;
  } finally {
    await browser.close();
  }
}
process.exit(status);
