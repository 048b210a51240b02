import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('../automation/fakeBridge')).fakeBridge);

const { handlers, resetFakeBridge } = await import('../automation/fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
await import('../documents/projectActions');
const { controlSession, disconnectInputs } = await import('./controller');
const { useControlMappingStore } = await import('./mappingStore');
const { useProjectStore } = await import('../stores/projectStore');
const { useConfirmStore } = await import('../stores/confirmStore');

setLogForwarder(async () => null);

const running = { sessionId: 's1', running: true, midiPortId: null, oscPort: 9000, queuedEvents: 0, droppedEvents: 0, rejectedPackets: 0, error: null };

/** Holds the native stop until released; `asked` settles once it was called. */
function holdStop(answer: () => unknown) {
  let release: () => void = () => {};
  let markAsked: () => void = () => {};
  const asked = new Promise<void>((resolve) => (markAsked = resolve));
  const released = new Promise<void>((resolve) => (release = resolve));
  handlers.set('stop_control_input', async () => {
    markAsked();
    await released;
    return answer();
  });
  return { asked, release };
}

beforeEach(async () => {
  resetFakeBridge();
  useConfirmStore.setState({ open: false, props: null, pending: null, queue: [] });
  useProjectStore.setState({ currentProject: { name: 'First' } as never, projectPath: '/p/first.qvane', isDirty: false, isExample: false, error: null });
  useControlMappingStore.getState().setInputSettingsFromProject({ connected: true, enabled: true, oscPort: 9000 });
  handlers.set('get_control_input_status', () => null);
  handlers.set('start_control_input', () => running);
  await controlSession.start({ midiPortId: null, oscPort: 9000, hasProject: true });
  vi.spyOn(console, 'info').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

describe('disconnecting while the native stop has not answered', () => {
  it.each<[string, () => unknown]>([
    ['the stop answers', () => null],
    ['the stop fails', () => Promise.reject(new Error('stop failed'))],
  ])('%s: the open project records the change at once, and the one opened meanwhile keeps its own', async (_what, answer) => {
    const stop = holdStop(answer);
    const disconnecting = disconnectInputs();
    await stop.asked;
    expect(useControlMappingStore.getState().inputSettings).toEqual({ connected: false, enabled: false, oscPort: 9000 });
    expect(useProjectStore.getState().isDirty).toBe(true);
    // Opening another document now asks about the change.
    const asking = useProjectStore.getState().confirmDiscardOrSave();
    expect(useConfirmStore.getState().open).toBe(true);
    useConfirmStore.getState().answer('extra');
    expect(await asking).toBe(true);
    // The person opens another project before the stop answers.
    useProjectStore.setState({ currentProject: { name: 'Second' } as never, projectPath: '/p/second.qvane', isDirty: false });
    useControlMappingStore.getState().setInputSettingsFromProject({ connected: true, enabled: true, oscPort: 9001 });
    stop.release();
    await disconnecting;
    expect(useControlMappingStore.getState().inputSettings).toEqual({ connected: true, enabled: true, oscPort: 9001 });
    expect(useProjectStore.getState().isDirty).toBe(false);
    expect(controlSession.phase).toBe('stopped');
  });
});
