// Output methods: the Canvas Output window, the virtual camera (which opens the window) and the
// capture sessions of Live Video layers. Each start is marked as the client's, so that its work
// is stopped when the client goes.
import { captureSettingsOf } from '../../components/effects/media/MediaPanel';
import { startCapture, stopCapture, useLiveCaptureStore } from '../../components/effects/media/liveCapture';
import { canvasOutput } from '../../output/canvasOutput';
import { virtualCamera } from '../../output/virtualCamera';
import { useTimelineStore } from '../../stores/timelineStore';
import { clearLiveVideoOwner, clearOwner, markLiveVideoOwner, markOwner, ownerOf, stopActions, type OwnedKind } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { findLayer, requiredBoolean, requiredText, type MethodGroup } from './shared';

// A client's stop goes through the window and camera controllers, as the user's switches do:
// the camera's stop then makes a start still under way give up (never leaving it running), and
// the window's state follows the close.
stopActions.virtualCamera = () => virtualCamera.stop();
stopActions.canvasOutput = async () => void (await canvasOutput.setEnabled(false));

const outputShown = () => canvasOutput.getStatus() === 'open' || canvasOutput.getStatus() === 'opening';

/** Drops the client's mark when what it marks is not on (a mark that changed hands stays). */
function keepMarkIf(kind: OwnedKind, clientId: string, on: boolean): void {
  if (ownerOf(kind) === clientId && !on) clearOwner(kind);
}

// A start is marked as the client's before it begins, so that stopping the client while the
// window opens or the camera starts stops them too.
async function setCanvasOutput(p: Params, ctx: RequestContext) {
  const enabled = requiredBoolean(p, 'enabled');
  if (enabled) markOwner('canvasOutput', ctx.clientId);
  try {
    await canvasOutput.setEnabled(enabled);
  } finally {
    if (enabled) keepMarkIf('canvasOutput', ctx.clientId, outputShown());
    else clearOwner('canvasOutput');
  }
  return { status: canvasOutput.getStatus() };
}

async function setCameraOutput(p: Params, ctx: RequestContext) {
  const enabled = requiredBoolean(p, 'enabled');
  if (!enabled) {
    await virtualCamera.stop();
    clearOwner('virtualCamera');
    return virtualCamera.status();
  }
  const outputWasShown = outputShown();
  const playing = useTimelineStore.getState().timeline.isPlaying === true;
  markOwner('virtualCamera', ctx.clientId);
  if (!outputWasShown) markOwner('canvasOutput', ctx.clientId);
  try {
    await virtualCamera.start(playing);
  } catch (error) {
    // A camera that did not come up is switched off again; the window it opened stays open.
    keepMarkIf('virtualCamera', ctx.clientId, false);
    await virtualCamera.stop().catch(() => {});
    throw error;
  } finally {
    if (!outputWasShown) keepMarkIf('canvasOutput', ctx.clientId, outputShown());
  }
  return virtualCamera.status();
}

async function setLiveVideo(p: Params, ctx: RequestContext) {
  const id = requiredText(p, 'id');
  const enabled = requiredBoolean(p, 'enabled');
  const layer = findLayer(id);
  const parameters = (layer?.parameters ?? {}) as Params;
  if (layer?.type !== 'image' || parameters.sourceKind !== 'live') throw new Error('Choose a Live Video layer');
  if (!enabled) {
    stopCapture(id);
    clearLiveVideoOwner(id);
    return { session: null };
  }
  // The session is the client's from its start: the client's stop while it starts makes it give up.
  markLiveVideoOwner(id, ctx.clientId);
  await startCapture(id, captureSettingsOf(parameters));
  const session = useLiveCaptureStore.getState().sessions[id] ?? null;
  // The capture keeps a start that failed as a session in its error phase: the start failed.
  if (!session || session.phase === 'error') {
    clearLiveVideoOwner(id);
    throw new Error(session?.error ?? 'Live Video capture did not start');
  }
  return { session: structuredClone(session) };
}

export const outputMethods: MethodGroup = {
  set_canvas_output: setCanvasOutput,
  set_camera_output: setCameraOutput,
  set_live_video: setLiveVideo,
};
