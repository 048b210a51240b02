// Who started what: each mark holds the id of the client whose request started a piece of
// running work (monitoring, take recording, control input, the virtual camera, Canvas Output,
// a live-video session per layer, playback, the native-presentation override), so that the
// work can be stopped when that client goes. Cancellable work (AI generations, Smart Select
// runs, stock-model downloads) is tracked with its client and a cancelled flag.
import { invoke } from '../bridge';
import { useTimelineStore } from '../stores/timelineStore';

export type OwnedKind =
  | 'takeRecording'
  | 'monitoring'
  | 'controlInput'
  | 'virtualCamera'
  | 'canvasOutput'
  | 'playback'
  | 'nativePresentOverride';

const marks = new Map<string, string>();

const liveVideoKey = (layerId: string) => `liveVideo:${layerId}`;

export function markOwner(kind: OwnedKind, clientId: string): void {
  marks.set(kind, clientId);
}

export function clearOwner(kind: OwnedKind): void {
  marks.delete(kind);
}

export function ownerOf(kind: OwnedKind): string | undefined {
  return marks.get(kind);
}

export function markLiveVideoOwner(layerId: string, clientId: string): void {
  marks.set(liveVideoKey(layerId), clientId);
}

export function clearLiveVideoOwner(layerId: string): void {
  marks.delete(liveVideoKey(layerId));
}

/** Whether a mark belongs to `clientId`, or to anyone when no client is named. */
function owns(owner: string | undefined, clientId: string | undefined): boolean {
  return owner !== undefined && (clientId === undefined || owner === clientId);
}

/** The live-video layers whose sessions the client started. */
export function liveVideoLayersOf(clientId: string | undefined): string[] {
  const out: string[] = [];
  for (const [key, owner] of marks) if (key.startsWith('liveVideo:') && owns(owner, clientId)) out.push(key.slice(10));
  return out;
}

export function ownedBy(kind: OwnedKind, clientId: string | undefined): boolean {
  return owns(marks.get(kind), clientId);
}

export interface ClientWork {
  clientId: string;
  kind: 'generation' | 'smartSelect' | 'stockModel';
  id: string;
  cancelled: boolean;
}

const work = new Set<ClientWork>();

/** Tracks cancellable work of a client until the returned function is called. */
export function trackClientWork(entry: ClientWork): () => void {
  work.add(entry);
  return () => void work.delete(entry);
}

export function clientWorkOf(clientId: string | undefined): ClientWork[] {
  return [...work].filter((w) => clientId === undefined || w.clientId === clientId);
}

/**
 * How each kind of work is stopped. The defaults use the native commands; the areas that own
 * a kind of work (audio, control input, live capture, Canvas Output) may install their own,
 * so that their stores follow.
 */
export const stopActions = {
  takeRecording: async (): Promise<void> => void (await invoke('cancel_live_audio_take_recording')),
  monitoring: async (): Promise<void> => void (await invoke('stop_live_audio')),
  controlInput: async (): Promise<void> => void (await invoke('stop_control_input')),
  virtualCamera: async (): Promise<void> => void (await invoke('set_virtual_camera_enabled', { enabled: false })),
  canvasOutput: async (): Promise<void> => void (await invoke('set_realtime_output_enabled', { enabled: false })),
  liveVideo: async (layerId: string): Promise<void> => {
    const { stopCapture } = await import('../components/effects/media/liveCapture');
    stopCapture(layerId);
  },
  cancelWork: async (entry: ClientWork): Promise<void> => {
    if (entry.kind === 'stockModel') await invoke('cancel_stock_model', { requestId: entry.id });
    if (entry.kind === 'smartSelect') await invoke('cancel_smart_mask_request', { requestId: Number(entry.id) });
  },
  pausePlayback: (): void => useTimelineStore.getState().pause(),
  restoreNativePresent: (): void => {},
};

export function resetOwnershipForTests(): void {
  marks.clear();
  work.clear();
}
