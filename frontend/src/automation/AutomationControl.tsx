// The root view's listener of AI control: it follows the setting `aiToolControlEnabled`,
// switching the bridge on (after subscribing to its events and following the native window's
// facts for the status) and off (after stopping every client's work), each switch queued behind
// the one before.
import { useEffect } from 'react';
import { invoke, listen, type Unlisten } from '../bridge';
import { errorText } from '../shell/commandErrors';
import { createLogger } from '../shell/logger';
import { notify } from '../shell/notify';
import { useSettingsStore } from '../stores/settingsStore';
import './IntegrationsTab';
import { runMethod, startMethodReadings } from './methods';
import { enqueueRequest, followPlaybackOwner, onAnimationProgress, setMethodDispatcher, stopClientWork, type AutomationRequest } from './requests';
import { followNativeWindowFacts } from './windowFacts';

const log = createLogger('quorvane::ui::automation');

setMethodDispatcher(runMethod, startMethodReadings);

let switching: Promise<void> = Promise.resolve();

function queued(step: () => Promise<void>): Promise<void> {
  switching = switching.then(step, step);
  return switching;
}

interface Session {
  live: boolean;
  stops: Unlisten[];
}

async function subscribe(session: Session): Promise<void> {
  const add = (stop: Unlisten) => session.stops.push(stop);
  add(await listen<AutomationRequest>('quorvane:automation-request', (e) => void enqueueRequest(e.payload)));
  add(
    await listen<{ clientId?: unknown } | null>('quorvane:mcp-stop', (e) => {
      const id = e.payload?.clientId;
      void stopClientWork(typeof id === 'string' ? id : undefined);
    }),
  );
  add(await listen<{ percentage?: unknown } | null>('animation:progress', (e) => onAnimationProgress(e.payload?.percentage)));
  add(followPlaybackOwner());
  add(followNativeWindowFacts());
}

function unsubscribe(session: Session): void {
  for (const stop of session.stops.splice(0)) stop();
}

async function start(session: Session): Promise<void> {
  try {
    await subscribe(session);
    await invoke('set_automation_control_enabled', { enabled: true });
    if (!session.live) {
      unsubscribe(session);
      await invoke('set_automation_control_enabled', { enabled: false }).catch(() => {});
    }
  } catch (err) {
    const text = errorText(err);
    log.error('MCP startup failed', { error: text });
    notify('warn', `AI control: ${text}`, { target: 'quorvane::ui::automation' });
  }
}

async function stop(session: Session | null): Promise<void> {
  if (session) {
    unsubscribe(session);
    await stopClientWork();
  }
  try {
    await invoke('set_automation_control_enabled', { enabled: false });
  } catch (err) {
    log.warn('MCP stop failed', { error: errorText(err) });
  }
}

export function AutomationControlListener() {
  const enabled = useSettingsStore((s) => s.aiToolControlEnabled);
  useEffect(() => {
    if (!enabled) {
      void queued(() => stop(null));
      return;
    }
    const session: Session = { live: true, stops: [] };
    void queued(() => start(session));
    return () => {
      session.live = false;
      void queued(() => stop(session));
    };
  }, [enabled]);
  return null;
}
