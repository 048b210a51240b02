// Output methods: the Canvas Output window, the virtual camera (which opens the window) and the
// capture sessions of Live Video layers. Each start is marked as the client's, so that its work
// is stopped when the client goes.
import { captureSettingsOf } from '../../components/effects/media/MediaPanel';
import { startCapture, stopCapture, useLiveCaptureStore } from '../../components/effects/media/liveCapture';
import { canvasOutput } from '../../output/canvasOutput';
import { virtualCamera } from '../../output/virtualCamera';
import { useTimelineStore } from '../../stores/timelineStore';
import { clearLiveVideoOwner, clearOwner, markLiveVideoOwner, markOwner } from '../ownership';
import type { Params, RequestContext } from '../requests';
import { findLayer, requiredBoolean, requiredText, type MethodGroup } from './shared';

const outputShown = () => canvasOutput.getStatus() === 'open' || canvasOutput.getStatus() === 'opening';

async function setCanvasOutput(p: Params, ctx: RequestContext) {
  const enabled = requiredBoolean(p, 'enabled');
  try {
    await canvasOutput.setEnabled(enabled);
  } finally {
    if (enabled && outputShown()) markOwner('canvasOutput', ctx.clientId);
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
  try {
    await virtualCamera.start(playing);
  } catch (error) {
    // A camera that did not come up is switched off again; the window it opened stays open.
    await virtualCamera.stop().catch(() => {});
    throw error;
  } finally {
    if (!outputWasShown && outputShown()) markOwner('canvasOutput', ctx.clientId);
  }
  markOwner('virtualCamera', ctx.clientId);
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
  await startCapture(id, captureSettingsOf(parameters));
  const session = useLiveCaptureStore.getState().sessions[id] ?? null;
  if (session && session.phase !== 'error') markLiveVideoOwner(id, ctx.clientId);
  else clearLiveVideoOwner(id);
  return { session: session ? structuredClone(session) : null };
}

export const outputMethods: MethodGroup = {
  set_canvas_output: setCanvasOutput,
  set_camera_output: setCameraOutput,
  set_live_video: setLiveVideo,
};
