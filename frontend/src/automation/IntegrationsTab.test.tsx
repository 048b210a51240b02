// @vitest-environment happy-dom
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('../bridge', async () => (await import('./fakeBridge')).fakeBridge);
const { handlers, calls, emit, resetFakeBridge } = await import('./fakeBridge');
const { setLogForwarder } = await import('../shell/logger');
const { AutomationControlListener } = await import('./AutomationControl');
const { IntegrationsTab, CLIENT_CREATED } = await import('./IntegrationsTab');
const requests = await import('./requests');
const { useSettingsStore } = await import('../stores/settingsStore');
const { useDialogStore } = await import('../stores/dialogStore');
const { useAutomationActivityStore } = await import('./activity');

setLogForwarder(async () => null);

interface Client {
  id: string;
  name: string;
  edit: boolean;
  readRoots: string[];
  writeRoots: string[];
}
let clients: Client[] = [];
let clipboard: string[] = [];

beforeEach(() => {
  vi.spyOn(console, 'info').mockImplementation(() => {});
  resetFakeBridge();
  requests.resetRequestsForTests();
  clients = [];
  clipboard = [];
  Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: async (t: string) => void clipboard.push(t) } });
  useDialogStore.setState({ settingsDialogOpen: true });
  handlers.set('get_automation_control_status', () => ({ available: true, enabled: true, port: 1, url: 'http://127.0.0.1:1/rpc', discoveryPath: '/d', clients }));
  handlers.set('plugin:dialog|open', (a) => ((a.options as { title: string }).title === 'Allow saving in folders' ? ['/save/a', '/save/b'] : ['/read']));
  handlers.set('pair_mcp_client', (a) => {
    clients = [...clients, { id: `c${clients.length}`, name: String(a.name).trim(), edit: Boolean(a.edit), readRoots: a.readRoots as string[], writeRoots: a.writeRoots as string[] }];
    return { config: { mcpServers: { quorvane: { command: '/q', args: ['--mcp', '--connection', '/c.json'] } } } };
  });
});
afterEach(() => cleanup());

const button = (name: RegExp | string) => screen.getByRole('button', { name });

describe('Integrations tab', () => {
  it('sends and shows save folders only while editing is allowed, and keeps the earlier choice', async () => {
    render(<IntegrationsTab />);
    await screen.findByText('Ready for local AI clients');
    fireEvent.click(screen.getByRole('switch', { name: 'Allow editing' }));
    fireEvent.click(button('Save folders (0)'));
    await screen.findByText('Save: /save/a, /save/b');
    fireEvent.click(screen.getByRole('switch', { name: 'Allow editing' }));
    expect(screen.queryByText('Save: /save/a, /save/b')).toBeNull();
    expect((button('Save folders (2)') as HTMLButtonElement).disabled).toBe(true);

    fireEvent.change(screen.getByLabelText('Client name'), { target: { value: 'Agent' } });
    fireEvent.click(button('Add client and copy setup'));
    await screen.findByText(CLIENT_CREATED);
    expect(calls.find((c) => c.name === 'pair_mcp_client')?.args).toEqual({ name: 'Agent', edit: false, readRoots: [], writeRoots: [] });
    expect(clipboard).toEqual([JSON.stringify({ mcpServers: { quorvane: { command: '/q', args: ['--mcp', '--connection', '/c.json'] } } }, null, 2)]);
    expect((screen.getByLabelText('Client name') as HTMLInputElement).value).toBe('');
    await screen.findByText('Agent · Inspect');

    fireEvent.click(screen.getByRole('switch', { name: 'Allow editing' }));
    await screen.findByText('Save: /save/a, /save/b');
  });

  it('shows the draft read line, and the save line while editing is allowed, before any folder is chosen', async () => {
    render(<IntegrationsTab />);
    expect(screen.getByText('Read:')).toBeTruthy();
    expect(screen.queryByText(/^Save:/)).toBeNull();
    fireEvent.click(screen.getByRole('switch', { name: 'Allow editing' }));
    expect(screen.getByText('Save:')).toBeTruthy();
  });

  it('labels the name field of a new client', async () => {
    render(<IntegrationsTab />);
    expect(screen.getByText('Client name', { selector: '.qv-settings-label' })).toBeTruthy();
    expect(screen.getByPlaceholderText('Client name')).toBe(screen.getByLabelText('Client name'));
  });

  // Ways the tab is hidden and shown again while it stays mounted.
  const pane = () => document.querySelector('[role="tabpanel"]')!;
  const setPageVisibility = (state: 'visible' | 'hidden') => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });
    document.dispatchEvent(new Event('visibilitychange'));
  };
  const hiding: [string, (hidden: boolean) => void][] = [
    ['the settings dialog closes', (hidden) => useDialogStore.setState({ settingsDialogOpen: !hidden })],
    ['another settings tab is chosen', (hidden) => pane().setAttribute('aria-hidden', String(hidden))],
    ['the page is hidden', (hidden) => setPageVisibility(hidden ? 'hidden' : 'visible')],
  ];
  const statusReads = () => calls.filter((c) => c.name === 'get_automation_control_status').length;

  it.each(hiding)('reads no status while %s, and reads it at once when shown again', async (_how, hide) => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'setTimeout', 'clearTimeout'] });
    try {
      render(
        <div role="tabpanel" aria-hidden="false">
          <IntegrationsTab />
        </div>,
      );
      await act(async () => void vi.advanceTimersByTime(2000));
      expect(statusReads()).toBe(2); // at once, then after one period
      await act(async () => hide(true));
      const hiddenReads = statusReads();
      await act(async () => void vi.advanceTimersByTime(10_000));
      expect(statusReads()).toBe(hiddenReads);
      await act(async () => hide(false));
      expect(statusReads()).toBe(hiddenReads + 1);
      await act(async () => void vi.advanceTimersByTime(2000));
      expect(statusReads()).toBe(hiddenReads + 2);
    } finally {
      vi.useRealTimers();
      setPageVisibility('visible');
    }
  });

  it.each(hiding)('leaves the request lines alone while %s, and shows the latest requests when shown again', async (_how, hide) => {
    const activity = useAutomationActivityStore.getState();
    let commits = 0;
    try {
      render(
        <Profiler id="integrations" onRender={() => void commits++}>
          <div role="tabpanel" aria-hidden="false">
            <IntegrationsTab />
          </div>
        </Profiler>,
      );
      await act(async () => activity.finish('status', true));
      await screen.findByText(/ · status · Done$/);
      await act(async () => hide(true));
      commits = 0;
      for (let i = 0; i < 5; i++) {
        await act(async () => {
          activity.begin('update_effect_params');
          activity.finish('update_effect_params', i % 2 === 0);
        });
      }
      expect(commits).toBe(0);
      await act(async () => hide(false));
      expect(screen.getAllByText(/ · update effect params · (Done|Failed)$/)).toHaveLength(4);
      await act(async () => activity.begin('add_effect'));
      expect(screen.getByText('Running: add effect')).toBeTruthy();
    } finally {
      setPageVisibility('visible');
      useAutomationActivityStore.setState({ active: null, recent: [] });
    }
  });

  it('cannot add a client whose name is only spaces', async () => {
    render(<IntegrationsTab />);
    fireEvent.change(screen.getByLabelText('Client name'), { target: { value: '   ' } });
    expect((button('Add client and copy setup') as HTMLButtonElement).disabled).toBe(true);
  });

  it('shows a failed action as its error text and leaves the draft', async () => {
    handlers.set('pair_mcp_client', () => Promise.reject('Client name must be 1 to 80 characters'));
    render(<IntegrationsTab />);
    fireEvent.change(screen.getByLabelText('Client name'), { target: { value: 'Agent' } });
    fireEvent.click(button('Add client and copy setup'));
    await screen.findByText('Client name must be 1 to 80 characters');
    expect((screen.getByLabelText('Client name') as HTMLInputElement).value).toBe('Agent');
  });

  it('revoking a client that runs a job ends the job as cancelled', async () => {
    clients = [{ id: 'agent', name: 'Agent', edit: true, readRoots: ['/in'], writeRoots: ['/out'] }];
    handlers.set('revoke_mcp_client', (a) => {
      clients = clients.filter((c) => c.id !== a.clientId);
      emit('quorvane:mcp-stop', { clientId: a.clientId });
      return null;
    });
    useSettingsStore.setState({ aiToolControlEnabled: true });
    render(
      <>
        <AutomationControlListener />
        <IntegrationsTab />
      </>,
    );
    await waitFor(() => expect(calls.some((c) => c.name === 'set_automation_control_enabled' && c.args.enabled === true)).toBe(true));
    let fail: (e: unknown) => void = () => {};
    requests.setMethodDispatcher(() => new Promise((_r, reject) => (fail = reject)));
    handlers.set('cancel_animation_export', () => fail(new Error('cancelled')));
    await act(async () => {
      emit('quorvane:automation-request', { requestId: 'r1', clientId: 'agent', method: 'export_animation_file', params: {}, expiresAtUnixMs: Date.now() + 60_000 });
    });
    await waitFor(() => expect(requests.jobTable().running('agent')).toHaveLength(1));
    const job = requests.jobTable().running('agent')[0]!;
    await screen.findByText('Read: /in · Save: /out');
    fireEvent.click(button('Revoke'));
    await waitFor(() => expect(job.record).toEqual(expect.objectContaining({ state: 'cancelled', error: 'Control stopped' })));
    useSettingsStore.setState({ aiToolControlEnabled: false });
  });
});
