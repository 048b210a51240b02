// @vitest-environment happy-dom
import { Profiler } from 'react';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../documents/testBridge')).testBridge);
const { handlers } = await import('../documents/testBridge');
const { AnimationExportDialog } = await import('./AnimationExportDialog');
const { useDialogStore } = await import('../stores/dialogStore');
const { useImageStore } = await import('../stores/imageStore');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { useToastStore } = await import('../stores/toastStore');
const { settingsDefaults, useSettingsStore } = await import('../stores/settingsStore');
const { useAnimationStore } = await import('../timeline/animationStore');

function answers(codecs: Record<string, string[]>, ffmpeg = true) {
  handlers.clear();
  handlers.set('verify_ffmpeg_available', () => {
    if (!ffmpeg) throw 'ffmpeg: not found';
    return 'ffmpeg version 5.1';
  });
  handlers.set('get_supported_export_formats', () => Object.keys(codecs));
  handlers.set('get_supported_codecs', (args) => codecs[args.format as string] ?? []);
  handlers.set('estimate_animation_render_time', () => 14);
}

async function openDialog(size: { width: number; height: number }) {
  useImageStore.setState({ originalDimensions: size, imagePath: '/media/photo.png' });
  await act(async () => {
    render(<AnimationExportDialog />);
    useDialogStore.getState().openExportDialog('animation');
  });
  await screen.findByText('Estimated render');
}

const exportButton = () => screen.getByRole('button', { name: 'Export' });

// A finished export remembers its format for the next opening; each case opens without one.
beforeEach(() => {
  useSettingsStore.setState({ exportPreferences: settingsDefaults().exportPreferences });
});

describe('the Export Animation dialog', () => {
  beforeEach(() => {
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useLayerStackStore.setState({ items: [] });
    useToastStore.setState({ toasts: [] });
  });
  afterEach(() => {
    cleanup();
    useDialogStore.getState().closeExportDialog();
  });

  it('warns about a 6000 × 5000 output and adds a Resolution layer at 85 %', async () => {
    answers({ mp4: ['h264'], gif: [] });
    await openDialog({ width: 6000, height: 5000 });
    expect(screen.getByText('RESOLUTION TOO LARGE')).toBeTruthy();
    expect(screen.getByText(/^Current output is 6000 × 5000\. This resolution is too large/)).toBeTruthy();
    await waitFor(() => expect(screen.getByText('14s')).toBeTruthy());
    fireEvent.click(screen.getByRole('button', { name: 'Add Resolution layer' }));
    const added = useLayerStackStore.getState().items.find((i) => i.type === 'resolution');
    expect(added?.parameters).toMatchObject({ mode: 'percentage', percentage: 0.85 });
    expect(useToastStore.getState().toasts.map((t) => t.message)).toContain('Resolution layer added at 85%');
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
  });

  it('adds one Resolution layer for two Enters on its button, the second while the dialog closes', async () => {
    answers({ mp4: ['h264'], gif: [] });
    await openDialog({ width: 6000, height: 5000 });
    const button = screen.getByRole('button', { name: 'Add Resolution layer' });
    fireEvent.click(button);
    // The closing dialog's button keeps the focus; a second Enter on it clicks it again.
    fireEvent.click(button);
    expect(useLayerStackStore.getState().items.filter((i) => i.type === 'resolution')).toHaveLength(1);
    expect(useToastStore.getState().toasts.filter((t) => t.message === 'Resolution layer added at 85%')).toHaveLength(1);
  });

  it.each([
    ['FFmpeg is missing', { mp4: ['h264'], gif: [] }, false, 'FFmpeg not found'],
    ['MP4 has no encoder', { mp4: [], gif: [] }, true, 'No encoder available'],
  ])('disables Export when %s', async (_what, codecs, ffmpeg, alert) => {
    answers(codecs, ffmpeg);
    await openDialog({ width: 640, height: 360 });
    await screen.findByText(alert);
    expect(exportButton().hasAttribute('disabled')).toBe(true);
    expect(screen.queryByText('RESOLUTION TOO LARGE')).toBeNull();
  });

  it('says that live audio drivers without baked keyframes export at baseline, until a driver is baked', async () => {
    const text = 'Live audio drivers export at baseline — record a take to bake.';
    answers({ mp4: ['h264'], gif: [] });
    const store = useAnimationStore.getState();
    const region = store.applyPreset('fx', 'threshold', 'audio-rms', 128);
    useAnimationStore.setState({ audioSource: { kind: 'live', inputs: [{ id: 'mic', kind: 'live', deviceId: 'pipe', offsetSec: 0, gain: 1, muted: false }] } });
    await openDialog({ width: 64, height: 48 });
    expect(screen.getByRole('note').textContent).toBe(text);
    // A take bakes the driver: one keyframe of its own is enough.
    act(() =>
      useAnimationStore.setState((s) => ({
        project: { ...s.project!, tracks: s.project!.tracks.map((t) => (t.id === region.trackId ? { ...t, keyframes: [{ id: 'k', timestamp: 0, value: 128, interpolation: 'linear', presetInstanceId: region.id }] } : t)) },
      })),
    );
    expect(screen.queryByText(text)).toBeNull();
    useAnimationStore.setState({ audioSource: null });
  });

  it('names the source image of an opened project by its own file name, not by the temporary copy an embedded image is read from', async () => {
    const { useProjectStore } = await import('../stores/projectStore');
    answers({ mp4: ['h264'], gif: [] });
    useProjectStore.setState({ currentProject: { media: { primary: { type: 'image', referenceType: 'embedded', filename: 'photo.jpg' } } } as never });
    try {
      useImageStore.setState({ originalDimensions: { width: 64, height: 48 }, imagePath: '/tmp/cache/quorvane-temp-95665f2b.jpg' });
      await act(async () => {
        render(<AnimationExportDialog />);
        useDialogStore.getState().openExportDialog('animation');
      });
      await screen.findByText('Estimated render');
      expect(screen.getByLabelText('Export facts').textContent).toContain('Sourcephoto.jpg');
      // A linked image is named by its path.
      act(() => useProjectStore.setState({ currentProject: { media: { primary: { type: 'image', referenceType: 'relative', filename: 'old.jpg' } } } as never }));
      act(() => useImageStore.setState({ imagePath: '/media/shot.png' }));
      expect(screen.getByLabelText('Export facts').textContent).toContain('Sourceshot.png');
    } finally {
      useProjectStore.setState({ currentProject: null });
    }
  });

  it('opened again, offers the formats of its own opening only, not those of the earlier one', async () => {
    answers({ mp4: ['h264'], gif: [] });
    await openDialog({ width: 64, height: 48 });
    await waitFor(() => expect(exportButton().hasAttribute('disabled')).toBe(false));
    act(() => useDialogStore.getState().closeExportDialog());
    let release = () => {};
    const asked = new Promise<void>((resolve) => (release = resolve));
    handlers.set('get_supported_export_formats', async () => {
      await asked;
      return ['mp4', 'gif'];
    });
    await act(async () => useDialogStore.getState().openExportDialog('animation'));
    await screen.findByText('Estimated render');
    expect(exportButton().hasAttribute('disabled')).toBe(true);
    await act(async () => release());
    await waitFor(() => expect(exportButton().hasAttribute('disabled')).toBe(false));
  });

  it('shows the facts and offers Keep frames for MP4 but not for GIF', async () => {
    answers({ mp4: ['h264', 'h265'], gif: [] });
    await openDialog({ width: 1921, height: 1081 });
    await waitFor(() => expect(exportButton().hasAttribute('disabled')).toBe(false));
    const facts = screen.getByLabelText('Export facts').textContent;
    expect(facts).toContain('Resolution1922 × 1082');
    expect(facts).toContain('Duration1s @ 30 fps');
    expect(facts).toContain('Total frames30');
    expect(facts).toContain('Sourcephoto.png');
    expect(screen.getByLabelText('Encoding mode').textContent).toContain('CQP 9');
    expect(screen.getByRole('switch', { name: 'Keep frames' })).toBeTruthy();
    act(() => useAnimationStore.getState().setProjectDropLastFrame(true));
    expect(screen.getByLabelText('Export facts').textContent).toContain('Total frames29');

    // The saved format leads the next opening.
    cleanup();
    act(() => useDialogStore.getState().closeExportDialog());
    useSettingsStore.getState().recordSuccessfulAnimationExport('gif', 60, '/out/clip.gif');
    await openDialog({ width: 1921, height: 1081 });
    await waitFor(() => expect(screen.getByLabelText('Encoding mode').textContent).toContain('Palette GIF 60% scale'));
    expect(screen.queryByRole('switch', { name: 'Keep frames' })).toBeNull();
    expect(screen.queryByText('Codec')).toBeNull();
    expect((screen.getByLabelText('Quality', { selector: 'input' }) as HTMLInputElement).value).toBe('60');
  });

  it('keeps the typed quality while its field is emptied to type another', async () => {
    answers({ mp4: ['h264'], gif: [] });
    await openDialog({ width: 64, height: 48 });
    await waitFor(() => expect(exportButton().hasAttribute('disabled')).toBe(false));
    const field = screen.getByLabelText('Quality', { selector: 'input' }) as HTMLInputElement;
    const mode = () => screen.getByLabelText('Encoding mode').textContent;
    // "85" backspaced to "8", then to nothing: the field stays empty for the next digits.
    fireEvent.focus(field);
    fireEvent.change(field, { target: { value: '8' } });
    expect(mode()).toContain('CQP 47');
    fireEvent.change(field, { target: { value: '' } });
    expect(field.value).toBe('');
    expect(mode()).toContain('CQP 47');
    fireEvent.change(field, { target: { value: '5' } });
    fireEvent.change(field, { target: { value: '50' } });
    expect(field.value).toBe('50');
    expect(mode()).toContain('CQP 26');
    // Left empty, the field shows the last quality again.
    fireEvent.change(field, { target: { value: '' } });
    fireEvent.blur(field);
    expect(field.value).toBe('50');
    expect(mode()).toContain('CQP 26');
  });
});

describe('the Export Animation dialog closing after its run', () => {
  afterEach(() => {
    cleanup();
    useDialogStore.getState().closeExportDialog();
  });

  type Run = { resolve: (v: unknown) => void; reject: (e: unknown) => void };
  it.each([
    ['the export finished', 'Rendering frames50%Frame 15 / 30', async (run: Run) => run.resolve(null)],
    [
      'the export was cancelled',
      'Cancelling…50%Stopping…',
      async (run: Run) => {
        const { cancelAnimationExport } = await import('./animationExport');
        await cancelAnimationExport();
        run.reject(JSON.stringify({ kind: 'cancelled', message: 'Export cancelled' }));
      },
    ],
  ])('keeps the last progress it showed while it fades out after %s', async (_, last, end) => {
    const flow = await import('./animationExport');
    answers({ mp4: ['h264'], gif: [] });
    let run: Run | null = null;
    handlers.set('plugin:dialog|save', () => '/out/clip.mp4');
    handlers.set('export_animation', () => new Promise((resolve, reject) => (run = { resolve, reject })));
    handlers.set('cancel_animation_export', () => null);
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useLayerStackStore.setState({ items: [] });
    await openDialog({ width: 64, height: 48 });
    await waitFor(() => expect(exportButton().hasAttribute('disabled')).toBe(false));
    fireEvent.click(exportButton());
    await waitFor(() => expect(run).not.toBeNull());
    act(() => flow.onExportProgress({ currentFrame: 15, totalFrames: 30, percentage: 50, status: 'rendering' }));
    const bar = () => document.querySelector('.qv-anim-export-progress')?.textContent;
    expect(bar()).toBe('Rendering frames50%Frame 15 / 30');
    await act(async () => end(run as unknown as Run));
    expect(useDialogStore.getState().exportDialogOpen).toBe(false);
    // The closing dialog still shows the run as it ended, not the bar of a run not yet started.
    expect(bar()).toBe(last);
  });
});

describe('a failed export after another dialog took its place', () => {
  afterEach(() => {
    cleanup();
    useDialogStore.getState().closeExportDialog();
  });

  it('opens again ready to export, not on the earlier failure', async () => {
    const { useAnimationExportStore } = await import('./animationExport');
    answers({ mp4: ['h264'], gif: [] });
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useLayerStackStore.setState({ items: [] });
    await openDialog({ width: 640, height: 360 });
    act(() =>
      useAnimationExportStore.setState({
        stage: 'error',
        error: { kind: 'encode', message: 'ffmpeg exited', exit_code: 1, frames_dir: '/tmp/frames', command: null, last_stderr_lines: null, full_stderr: null },
      }),
    );
    expect(screen.getByRole('button', { name: 'Retry encode' })).toBeTruthy();
    // Ctrl+E while the failure shows: the still export dialog replaces this one.
    act(() => useDialogStore.getState().openExportDialog('still'));
    act(() => useDialogStore.getState().closeExportDialog());
    await act(async () => useDialogStore.getState().openExportDialog('animation'));
    await screen.findByText('Estimated render');
    expect(useAnimationExportStore.getState().stage).toBe('configure');
    expect(screen.queryByRole('button', { name: 'Retry encode' })).toBeNull();
    expect(exportButton()).toBeTruthy();
  });
});

describe('the closed Export Animation dialog', () => {
  const layer = (threshold: number) => ({ kind: 'effect' as const, id: 'a', type: 'filter', parameters: { effectType: 'threshold', threshold } });
  afterEach(() => {
    cleanup();
    useDialogStore.getState().closeExportDialog();
  });

  it('does not redraw across stack and project changes, and estimates the current stack when opened', async () => {
    answers({ mp4: ['h264'], gif: [] });
    const sent: unknown[] = [];
    handlers.set('estimate_animation_render_time', (args) => {
      sent.push(args.items);
      return 14;
    });
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useLayerStackStore.setState({ items: [layer(1)] });
    let commits = 0;
    render(
      <Profiler id="export" onRender={() => commits++}>
        <AnimationExportDialog />
      </Profiler>,
    );
    commits = 0;
    act(() => useLayerStackStore.setState({ items: [layer(2)] }));
    act(() => useAnimationStore.getState().createProject('Other', 2, 24));
    expect(commits).toBe(0);
    await act(async () => useDialogStore.getState().openExportDialog('animation'));
    await screen.findByText('Estimated render');
    expect(commits).toBeGreaterThan(0);
    await waitFor(() => expect(sent.length).toBeGreaterThan(0));
    expect(JSON.stringify(sent.at(-1))).toContain('"threshold":2');
    expect(screen.getByText('2s @ 24 fps')).toBeTruthy();
  });
});

describe('the stderr of a failed encode', () => {
  afterEach(async () => {
    cleanup();
    (await import('./animationExport')).closeAnimationExportDialog();
  });

  it.each<[string, string[], string | null, string | null, boolean]>([
    ['blank lines only', ['', '   '], '\n   \n', null, false],
    ['no lines, only the full log', [], 'Unable to open output\n', null, true],
    ['lines and the full log', ['', 'Unable to open output'], '\nUnable to open output\n', 'Unable to open output', true],
  ])('shows no empty box for %s', async (_what, lines, full, shown, toggle) => {
    const { useAnimationExportStore } = await import('./animationExport');
    answers({ mp4: ['h264'], gif: [] });
    useAnimationStore.getState().createProject('Clip', 1, 30);
    useLayerStackStore.setState({ items: [] });
    await openDialog({ width: 640, height: 360 });
    act(() =>
      useAnimationExportStore.setState({
        stage: 'error',
        error: { kind: 'encode', message: 'FFmpeg exited with status 1', exit_code: 1, frames_dir: null, command: 'ffmpeg -y out.mp4', last_stderr_lines: lines, full_stderr: full },
      }),
    );
    await screen.findByText('FFmpeg encode failed');
    const log = document.querySelector('.qv-anim-export-log');
    expect(log !== null).toBe(toggle || shown !== null);
    expect(screen.queryByRole('button', { name: 'Show full log' }) !== null).toBe(toggle);
    const pre = log?.querySelector('pre') ?? null;
    expect(pre?.textContent ?? null).toBe(shown);
  });
});
