import { afterEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', () => ({ invoke: async () => null, listen: async () => () => {}, capabilities: {} }));

const { registerCommand, useCommandRegistry } = await import('./commands');
const { createMenuAvailabilitySync, handleClipboardEvent } = await import('./nativeMenu');
const { useLayerStackStore } = await import('../stores/layerStackStore');
const { clearLogRing, recentLogRecords, setLogForwarder } = await import('./logger');
setLogForwarder(async () => null);

const turn = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  useCommandRegistry.setState({ commands: new Map(), version: 0 });
  clearLogRing();
});

describe('native menu availability', () => {
  it('sends once per turn, only changed lists, and again after a failed send', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    let enabled = true;
    registerCommand({ id: 'a', label: 'A', enabled: () => enabled, handler: () => {} });
    registerCommand({
      id: 'b',
      label: 'B',
      enabled: () => {
        throw new Error('x');
      },
      handler: () => {},
    });
    const sent: unknown[] = [];
    let fail = false;
    const sync = createMenuAvailabilitySync(async (list) => {
      sent.push(list);
      if (fail) throw new Error('down');
    });
    sync.schedule();
    sync.schedule();
    await turn();
    expect(sent).toEqual([[{ id: 'a', enabled: true }, { id: 'b', enabled: false }]]);
    expect(recentLogRecords().map((r) => r.message)).toContain('native menu command predicate failed');
    sync.schedule();
    await turn();
    expect(sent).toHaveLength(1);
    enabled = false;
    fail = true;
    sync.schedule();
    await turn();
    expect(sent).toHaveLength(2);
    fail = false;
    sync.schedule();
    await turn();
    expect(sent).toHaveLength(3);
  });
});

describe('clipboard events', () => {
  it('copy outside editable fields runs edit.copy when layers are selected', async () => {
    const copy = vi.fn();
    registerCommand({ id: 'edit.copy', label: 'Copy', handler: copy });
    const event = { target: null, preventDefault: vi.fn() } as unknown as ClipboardEvent;
    vi.stubGlobal('document', { activeElement: null });
    useLayerStackStore.setState({ selectedEffectIds: [] });
    handleClipboardEvent('copy', event);
    expect(event.preventDefault).not.toHaveBeenCalled();
    useLayerStackStore.setState({ selectedEffectIds: ['x'] });
    handleClipboardEvent('copy', event);
    await turn();
    expect(event.preventDefault).toHaveBeenCalled();
    expect(copy).toHaveBeenCalledOnce();
    vi.unstubAllGlobals();
  });
});
