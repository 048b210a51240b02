// Rendering and export methods: the files they write are named as the client asks, through the
// bridge's permitted paths.
import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);
const frame = () => ({ width: 2, height: 1, data: new Uint8ClampedArray([1, 2, 3, 255, 4, 5, 6, 255]) });
const rendered = async () => ({
  imageData: frame(),
  colorSpace: 'srgb',
  outputDimensions: { width: 2, height: 1 },
  scale: 1,
  renderTime: 1,
  generation: 7,
  nativeDeferred: false,
  nativePresented: false,
});
vi.mock('../export/stillExport', async (original) => ({
  ...(await original<typeof import('../export/stillExport')>()),
  renderStillFrame: async () => ({ pixels: frame().data, width: 2, height: 1, colorSpace: 'srgb', generation: 5, renderTimeMs: 1 }),
}));
vi.mock('../canvas/renderClient', async (original) => ({
  ...(await original<typeof import('../canvas/renderClient')>()),
  renderFull: rendered,
  renderStack: rendered,
}));

const { handlers, calls, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { dispatchMethod } = await import('./methods');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useTimelineStore } = await import('../stores/timelineStore');

setLogForwarder(async () => null);

const ctx = { requestId: 'req-1', clientId: 'client-a', expiresAtUnixMs: Date.now() + 60_000 };
const call = (method: string, params: Record<string, unknown> = {}) => dispatchMethod(method, { ...params, _requestId: ctx.requestId }, ctx);

beforeEach(() => {
  resetFakeBridge();
  useLayerStackStore.setState({ items: [], selectedEffectIds: [], selectedEffectId: null });
  useImageStore.setState({ originalImageData: frame() as unknown as ImageData, originalDimensions: { width: 2, height: 1 }, previewOutputDimensions: null });
  useTimelineStore.setState({ project: null, audioSource: null });
  useTimelineStore.getState().createProject('A', 4, 30);
  handlers.set('resolve_automation_export_path', (a) => `/artifacts/${String(a.basename)}.${String(a.extension)}`);
});

describe('output files', () => {
  it("are named by the client's basename, else by the method's own", async () => {
    const cases: [string, Record<string, unknown>, string, string][] = [
      ['capture_preview_image', {}, 'preview', 'png'],
      ['capture_animation_frame', { frameNumber: 3, updatePreview: false }, 'animation-frame', 'png'],
      ['export_still_image', { format: 'jpeg' }, 'still', 'jpg'],
      ['export_animation_file', { format: 'webm' }, 'animation', 'webm'],
    ];
    for (const [method, params, own, extension] of cases) {
      for (const [basename, expected] of [[undefined, own], ['', own], ['shot-1', 'shot-1']] as const) {
        const name = `${method} with basename ${JSON.stringify(basename)}`;
        calls.length = 0;
        const answer = (await call(method, { ...params, ...(basename === undefined ? {} : { basename }) })) as { path: string };
        const asked = calls.filter((c) => c.name === 'resolve_automation_export_path').map((c) => c.args);
        expect(asked, name).toEqual([{ requestId: 'req-1', path: null, basename: expected, extension }]);
        expect(answer.path, name).toBe(`/artifacts/${expected}.${extension}`);
      }
    }
  });
});

describe('captures', () => {
  it('write a PNG file: a path without an extension gets .png, one with another is refused before anything is rendered', async () => {
    handlers.set('resolve_automation_export_path', (a) => String(a.path));
    const cases: [string, string | Error][] = [
      ['/out/shot', '/out/shot.png'],
      ['/out/.png', '/out/.png.png'],
      ['/out/shot.PNG', '/out/shot.PNG'],
      ['/out/shot/', '/out/shot.png'],
      ['/out/shot.png/', '/out/shot.png/'],
      ['C:\\out\\shot', 'C:\\out\\shot.png'],
      ['/out/shot.jpg', new Error('Choose a capture path ending in .png')],
      ['/out/shot.', new Error('Choose a capture path ending in .png')],
    ];
    for (const method of ['capture_preview_image', 'capture_animation_frame']) {
      for (const [path, expected] of cases) {
        calls.length = 0;
        useImageStore.setState({ previewImageData: null });
        const name = `${method} to ${path}`;
        const params = { path, updatePreview: true };
        if (expected instanceof Error) {
          await expect(call(method, params), name).rejects.toThrow(expected.message);
          expect(calls.map((c) => c.name), name).not.toContain('export_image');
          expect(useImageStore.getState().previewImageData, name).toBeNull();
          continue;
        }
        const answer = (await call(method, params)) as { path: string };
        const asked = calls.find((c) => c.name === 'resolve_automation_export_path')!.args;
        const written = calls.find((c) => c.name === 'export_image')!.args as { path: string; format: string };
        expect([asked.path, written.path, written.format, answer.path], name).toEqual([expected, expected, 'png', expected]);
      }
    }
  });
});

describe('animation exports', () => {
  it("use the asked codec while the format offers it, else the format's first, and answer the one used", async () => {
    const offered: Record<string, string[]> = { mp4: ['h264', 'h265'], mov: ['h264', 'prores'], webm: ['vp9'], gif: [] };
    const cases: [string, Record<string, unknown>, Record<string, string[]>, string][] = [
      ['WebM by default', { format: 'webm' }, offered, 'vp9'],
      ['VP9 asked for MP4', { format: 'mp4', codec: 'vp9' }, offered, 'h264'],
      ['ProRes in MOV', { format: 'mov', codec: 'prores' }, offered, 'prores'],
      ['ProRes asked for MP4', { format: 'mp4', codec: 'prores' }, offered, 'h264'],
      ['H.265 in MP4', { format: 'mp4', codec: 'h265' }, offered, 'h265'],
      ['a GIF', { format: 'gif', codec: 'vp9' }, offered, 'h264'],
      ['no encoder offered', { format: 'mp4', codec: 'h265' }, { mp4: [] }, 'h265'],
    ];
    for (const [name, params, codecs, expected] of cases) {
      calls.length = 0;
      handlers.set('get_supported_codecs', (a) => codecs[String(a.format)] ?? []);
      const answer = (await call('export_animation_file', params)) as { codec: string };
      const config = calls.find((c) => c.name === 'export_animation')!.args.config as { codec: string };
      expect([config.codec, answer.codec], name).toEqual([expected, expected]);
    }
  });

  it('write the container their format names: a path without an extension gets it, one with another is refused', async () => {
    handlers.set('get_supported_codecs', () => ['h264', 'vp9']);
    handlers.set('resolve_automation_export_path', (a) => String(a.path));
    const cases: [string, string, string | Error][] = [
      ['gif', '/out/clip', '/out/clip.gif'],
      ['gif', '/out/.gif', '/out/.gif.gif'],
      ['gif', '/out/clip/', '/out/clip.gif'],
      ['mp4', '/out/clip.MP4', '/out/clip.MP4'],
      ['webm', 'C:\\out\\clip', 'C:\\out\\clip.webm'],
      ['gif', '/out/clip.mp4', new Error('Choose an export path ending in .gif for the gif format')],
      ['mp4', '/out/clip.mov', new Error('Choose an export path ending in .mp4 for the mp4 format')],
      ['mov', '/out/clip.', new Error('Choose an export path ending in .mov for the mov format')],
    ];
    for (const [format, path, expected] of cases) {
      calls.length = 0;
      const name = `${format} to ${path}`;
      if (expected instanceof Error) {
        await expect(call('export_animation_file', { format, path }), name).rejects.toThrow(expected.message);
        expect(calls.map((c) => c.name), name).not.toContain('export_animation');
        continue;
      }
      const answer = (await call('export_animation_file', { format, path })) as { path: string };
      const asked = calls.find((c) => c.name === 'resolve_automation_export_path')!.args;
      const config = calls.find((c) => c.name === 'export_animation')!.args.config as { outputPath: string };
      expect([asked.path, config.outputPath, answer.path], name).toEqual([expected, expected, expected]);
    }
  });

  it("fail with the export's own message, not its error record", async () => {
    handlers.set('get_supported_codecs', () => ['vp9']);
    const record = { kind: 'render', message: 'Film grain requires a GPU adapter', exit_code: null, command: null, last_stderr_lines: null, full_stderr: null, frames_dir: null, total_frames: null };
    const cases: [string, unknown, string][] = [
      ['error record as JSON text', JSON.stringify(record), 'Film grain requires a GPU adapter'],
      ['error record in an Error', new Error(JSON.stringify({ ...record, kind: 'ffmpeg', message: 'FFmpeg exited with code 1' })), 'FFmpeg exited with code 1'],
      ['plain text', 'Output folder is not writable', 'Output folder is not writable'],
    ];
    for (const [name, rejection, message] of cases) {
      handlers.set('export_animation', () => {
        throw rejection;
      });
      const failure = await call('export_animation_file', { format: 'webm' }).then(
        () => null,
        (err: unknown) => err,
      );
      expect(failure, name).toBeInstanceOf(Error);
      expect((failure as Error).message, name).toBe(message);
    }
  });

  it('send a disabled preset region with its keyframes disabled, as the preview plays it', async () => {
    handlers.set('get_supported_codecs', () => ['vp9']);
    const s = useTimelineStore.getState();
    const region = s.applyPreset('fx', 'threshold', 'pulse', 100);
    s.setRegionsDisabled([region.id], true);
    await call('export_animation_file', { format: 'webm' });
    const project = calls.find((c) => c.name === 'export_animation')!.args.project as { tracks: { keyframes: { disabled?: boolean }[] }[] };
    expect(project.tracks[0].keyframes.map((k) => k.disabled)).toEqual([true, true, true]);
  });
});
