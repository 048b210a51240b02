// The "Integrations" tab of the settings dialog: the AI control switch and its status, pairing
// a local AI client (its name, whether it may edit, the folders it may read and save in), one
// block per paired client with its setup and revocation, and the running and latest requests.
import { Alert, Button, Input, Switch, type InputRef } from 'antd';
import { useCallback, useEffect, useRef, useState, useSyncExternalStore } from 'react';
import { invoke } from '../bridge';
import { openFileDialog } from '../documents/fileDialogs';
import { installSettingsTab } from '../settings/SettingsDialog';
import { errorText } from '../shell/commandErrors';
import { useDialogStore } from '../stores/dialogStore';
import { useSettingsStore } from '../stores/settingsStore';
import { useAutomationActivityStore } from './activity';
import './integrations.css';

export interface PairedClient {
  id: string;
  name: string;
  edit: boolean;
  readRoots: string[];
  writeRoots: string[];
}

export interface ControlStatus {
  available: boolean;
  enabled: boolean;
  port: number | null;
  url: string | null;
  discoveryPath: string | null;
  clients: PairedClient[];
}

export const STATUS_POLL_MS = 2000;
export const CLIENT_NAME_LIMIT = 80;
export const MCP_NOTE =
  'No separate AI subscription is required for MCP. Connections stay on this computer. Your AI client may send project information and previews to its provider. Turn off AI control to stop connected clients and their running work.';
export const CLIENT_CREATED = "Client created. Paste the copied configuration into your AI client's MCP settings.";
const RECENT_SHOWN = 4;

const spaced = (method: string) => method.replace(/_/g, ' ');

async function writeClipboard(value: unknown): Promise<void> {
  if (!navigator.clipboard?.writeText) throw new Error('The clipboard is not available');
  await navigator.clipboard.writeText(JSON.stringify(value, null, 2));
}

function isVisible(el: HTMLElement | null): boolean {
  if (!el || !el.isConnected || document.visibilityState === 'hidden') return false;
  if (!useDialogStore.getState().settingsDialogOpen) return false;
  return tabPaneOf(el)?.getAttribute('aria-hidden') !== 'true';
}

/** The settings tab pane the panel sits in; the tab library marks an inactive one aria-hidden. */
function tabPaneOf(el: HTMLElement | null): Element | null {
  return el?.closest('[role="tabpanel"]') ?? null;
}

const noSubscription = () => () => {};
const followActivity = (changed: () => void) => useAutomationActivityStore.subscribe(changed);

// The running and latest requests. They follow every request only while the tab shows
// (`live`): a hidden tab stays mounted, and re-rendering it on each request of an AI client
// would take the page's time from the requests themselves. Whenever the lines render, and at
// once when the tab shows again, they show the requests as they are now.
function RequestLines({ live }: { live: boolean }) {
  const { active, recent } = useSyncExternalStore(live ? followActivity : noSubscription, useAutomationActivityStore.getState);
  return (
    <div className="qv-integrations-requests">
      {active && <div>{`Running: ${spaced(active)}`}</div>}
      {recent.slice(0, RECENT_SHOWN).map((r, i) => (
        <div key={`${r.at}-${i}`} className="qv-integrations-recent">
          {`${new Date(r.at).toLocaleTimeString()} · ${spaced(r.method)} · ${r.ok ? 'Done' : 'Failed'}`}
        </div>
      ))}
    </div>
  );
}

function folderLine(client: Pick<PairedClient, 'readRoots' | 'writeRoots'>): string {
  const parts = [...client.readRoots.map((r) => `Read: ${r}`), ...client.writeRoots.map((w) => `Save: ${w}`)];
  return parts.join(' · ');
}

export function IntegrationsTab() {
  const enabledSetting = useSettingsStore((s) => s.aiToolControlEnabled);
  const setEnabled = useSettingsStore((s) => s.setAiToolControlEnabled);
  const [status, setStatus] = useState<ControlStatus | null>(null);
  const [name, setName] = useState('');
  const [edit, setEdit] = useState(false);
  const [readRoots, setReadRoots] = useState<string[]>([]);
  const [writeRoots, setWriteRoots] = useState<string[]>([]);
  // The action that runs (one at a time): its own button stays focusable (busy, not disabled)
  // while the others wait, as a button disabled under the keyboard focus drops it to the page.
  const [acting, setActing] = useState<string | null>(null);
  const actingNow = useRef(false);
  const busy = acting !== null;
  const blocked = (key: string) => busy && acting !== key;
  const nameField = useRef<InputRef>(null);
  const addButton = useRef<HTMLButtonElement>(null);
  // Where the focus goes once the button that had it went away or was disabled by its own
  // action: a revoked client's neighbour, or the cleared name field after adding a client.
  const [refocus, setRefocus] = useState<{ client: number } | 'name' | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [statusText, setStatusText] = useState<string | null>(null);
  const [linesLive, setLinesLive] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);

  const readStatus = useCallback(async () => {
    try {
      setStatus(await invoke<ControlStatus>('get_automation_control_status'));
    } catch (err) {
      setError(errorText(err));
    }
  }, []);

  // While the tab is visible: read at once and every STATUS_POLL_MS. The tab stays mounted when
  // the dialog closes or another tab is chosen, so its showing again is followed: the dialog's
  // open flag, the page's visibility and the tab pane's hidden mark.
  useEffect(() => {
    let shown = false;
    let timer: ReturnType<typeof setInterval> | null = null;
    const follow = () => {
      const now = isVisible(root.current);
      if (now === shown) return;
      shown = now;
      setLinesLive(now);
      if (timer !== null) clearInterval(timer);
      timer = null;
      if (!now) return;
      void readStatus();
      timer = setInterval(() => void readStatus(), STATUS_POLL_MS);
    };
    follow();
    const stopDialog = useDialogStore.subscribe(follow);
    document.addEventListener('visibilitychange', follow);
    const pane = tabPaneOf(root.current);
    const panes = pane ? new MutationObserver(follow) : null;
    if (pane) panes?.observe(pane, { attributes: true, attributeFilter: ['aria-hidden'] });
    return () => {
      stopDialog();
      document.removeEventListener('visibilitychange', follow);
      panes?.disconnect();
      if (timer !== null) clearInterval(timer);
    };
  }, [readStatus]);

  // A switch of the setting changes the bridge a moment later; read it again soon after.
  const shownSetting = useRef(enabledSetting);
  useEffect(() => {
    if (shownSetting.current === enabledSetting) return;
    shownSetting.current = enabledSetting;
    const timer = setTimeout(() => {
      if (isVisible(root.current)) void readStatus();
    }, 300);
    return () => clearTimeout(timer);
  }, [enabledSetting, readStatus]);

  const act = async (key: string, run: () => Promise<void>) => {
    if (actingNow.current) return;
    actingNow.current = true;
    setError(null);
    setStatusText(null);
    setActing(key);
    try {
      await run();
    } catch (err) {
      setError(errorText(err));
    } finally {
      actingNow.current = false;
      setActing(null);
      await readStatus();
    }
  };

  useEffect(() => {
    if (refocus === null) return;
    setRefocus(null);
    // Only a focus that went with its button: one the user has put elsewhere meanwhile stays.
    const focused = document.activeElement;
    const left = !focused || focused === document.body || (refocus === 'name' && focused === addButton.current);
    if (!left) return;
    const blocks = root.current?.querySelectorAll<HTMLElement>('.qv-integrations-client') ?? [];
    const block = refocus === 'name' ? undefined : blocks[Math.min(refocus.client, blocks.length - 1)];
    (block?.querySelector('button') ?? nameField.current)?.focus();
  }, [refocus]);

  const pickFolders = (key: string, title: string, set: (paths: string[]) => void) =>
    act(key, async () => {
      const chosen = await openFileDialog({ title, directory: true, multiple: true });
      if (chosen.length) set(chosen);
    });

  const addClient = () =>
    act('add', async () => {
      const answer = await invoke<{ config: unknown }>('pair_mcp_client', { name, edit, readRoots, writeRoots: edit ? writeRoots : [] });
      setName('');
      setRefocus('name');
      await writeClipboard(answer?.config);
      setStatusText(CLIENT_CREATED);
    });

  const copySetup = (client: PairedClient) =>
    act(`copy:${client.id}`, async () => {
      const config = await invoke('get_mcp_client_config', { clientId: client.id });
      await writeClipboard(config);
      setStatusText('Setup copied');
    });

  const clients = status?.clients ?? [];
  const revoke = async (client: PairedClient) => {
    const at = clients.findIndex((c) => c.id === client.id);
    let revoked = false;
    await act(`revoke:${client.id}`, async () => {
      await invoke('revoke_mcp_client', { clientId: client.id });
      revoked = true;
    });
    // The client's block goes with its buttons: the focus moves to the block that took its
    // place, else the one before it, else the name field.
    if (revoked) setRefocus({ client: Math.max(0, at) });
  };

  return (
    <div ref={root} className="qv-integrations">
      <div className="qv-settings-row">
        <span className="qv-settings-label">AI control (MCP)</span>
        <div className="qv-settings-control">
          <Switch aria-label="AI control (MCP)" checked={enabledSetting} onChange={setEnabled} />
        </div>
      </div>
      <div className="qv-integrations-status">{status?.enabled ? 'Ready for local AI clients' : 'Off'}</div>
      <p className="qv-settings-note">{MCP_NOTE}</p>

      <section className="qv-integrations-new" aria-label="New client">
        <div className="qv-settings-row">
          <span className="qv-settings-label">Client name</span>
          <div className="qv-settings-control">
            <Input
              ref={nameField}
              aria-label="Client name"
              placeholder="Client name"
              maxLength={CLIENT_NAME_LIMIT}
              value={name}
              onChange={(e) => setName(e.target.value.slice(0, CLIENT_NAME_LIMIT))}
            />
          </div>
        </div>
        <div className="qv-settings-row">
          <span className="qv-settings-label">Allow editing</span>
          <div className="qv-settings-control">
            <Switch aria-label="Allow editing" checked={edit} onChange={setEdit} />
          </div>
        </div>
        <div className="qv-settings-row">
          <span className="qv-settings-label">Folders</span>
          <div className="qv-settings-control">
            <Button disabled={blocked('read')} aria-busy={acting === 'read'} onClick={() => void pickFolders('read', 'Allow reading from folders', setReadRoots)}>
              {`Read folders (${readRoots.length})`}
            </Button>
            <Button disabled={blocked('save') || !edit} aria-busy={acting === 'save'} onClick={() => void pickFolders('save', 'Allow saving in folders', setWriteRoots)}>
              {`Save folders (${writeRoots.length})`}
            </Button>
          </div>
        </div>
        <div className="qv-integrations-folders">{`Read: ${readRoots.join(', ')}`}</div>
        {edit && <div className="qv-integrations-folders">{`Save: ${writeRoots.join(', ')}`}</div>}
        <Button
          ref={addButton}
          type="primary"
          disabled={blocked('add') || (acting !== 'add' && name.trim().length === 0)}
          aria-busy={acting === 'add'}
          onClick={() => void addClient()}
        >
          Add client and copy setup
        </Button>
      </section>

      {clients.map((client) => (
        <section key={client.id} className="qv-integrations-client" aria-label={client.name}>
          <div className="qv-integrations-client-head">
            <span>{`${client.name} · ${client.edit ? 'Edit' : 'Inspect'}`}</span>
            <span className="qv-integrations-client-actions">
              <Button size="small" disabled={blocked(`copy:${client.id}`)} aria-busy={acting === `copy:${client.id}`} onClick={() => void copySetup(client)}>
                Copy setup
              </Button>
              <Button size="small" danger disabled={blocked(`revoke:${client.id}`)} aria-busy={acting === `revoke:${client.id}`} onClick={() => void revoke(client)}>
                Revoke
              </Button>
            </span>
          </div>
          {client.readRoots.length + client.writeRoots.length > 0 && <div className="qv-integrations-folders">{folderLine(client)}</div>}
        </section>
      ))}

      <RequestLines live={linesLive} />
      {statusText && (
        <div role="status" className="qv-integrations-status-text">
          {statusText}
        </div>
      )}
      {error && <Alert type="error" showIcon title={error} />}
    </div>
  );
}

installSettingsTab('integrations', () => <IntegrationsTab />);
