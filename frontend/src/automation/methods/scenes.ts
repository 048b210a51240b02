// 3D scene and asset methods: new scenes of each kind, assets imported from files and Smart
// Select runs as background work (cancelled with the client's work), the creative library's shapes
// and fonts, and the live-video sources.
import { invoke } from '../../bridge';
import {
  addImagePlaneScene,
  addImportedModelScene,
  addObjectScene,
  addPrimitiveScene,
  CAMERA_DEFAULTS,
  ENVIRONMENT_DEFAULTS,
  LIGHT_DEFAULTS,
  RENDER_DEFAULTS,
  type ModelImport,
} from '../../components/effects/scene3d/addScene';
import { PRIMITIVE_GROUPS } from '../../components/effects/scene3d/primitives';
import { useLayerStackStore } from '../../stores/layerStackStore';
import type { Params, RequestContext } from '../requests';
import { trackClientWork } from '../ownership';
import { isPlainObject, keepAlive, requiredText, type MethodGroup } from './shared';
import { inSameDocument } from './documents';

const shapes = () => PRIMITIVE_GROUPS.flatMap((g) => g.primitives.map((p) => p.id));

async function createScene3d(p: Params, ctx: RequestContext) {
  const parameters = isPlainObject(p.parameters) ? p.parameters : {};
  switch (p.kind) {
    case 'canvas':
      addImagePlaneScene();
      break;
    case 'shape': {
      const shape = typeof p.shape === 'string' ? p.shape : 'cube';
      if (!shapes().includes(shape)) throw new Error('Unknown 3D shape');
      addPrimitiveScene(shape, 'selection', parameters);
      break;
    }
    case 'text':
      // An extruded text takes its parameters (its text, font and surface) as an SVG does.
      addObjectScene('textMesh', parameters);
      break;
    case 'svg':
      addObjectScene('svgMesh', parameters);
      break;
    case 'model': {
      const path = requiredText(p, 'path');
      const meta = await inSameDocument(async () => {
        const imported = await invoke<ModelImport>('import_model_asset_path', { path });
        await keepAlive(ctx);
        return imported;
      });
      addImportedModelScene(meta, undefined, 'selection', parameters);
      break;
    }
    default:
      throw new Error('Unknown 3D scene kind');
  }
  return { selectedIds: [...useLayerStackStore.getState().selectedEffectIds] };
}

const ASSET_COMMANDS: Record<string, string> = {
  image: 'import_asset_path',
  svg: 'import_svg_asset_path',
  model: 'import_model_asset_path',
  environment: 'import_environment_asset_path',
  lut: 'probe_cube_file',
};

async function importCreativeAsset(p: Params) {
  const command = typeof p.kind === 'string' && Object.hasOwn(ASSET_COMMANDS, p.kind) ? ASSET_COMMANDS[p.kind] : undefined;
  if (!command) throw new Error('Unknown creative asset kind');
  return { asset: await invoke(command, { path: requiredText(p, 'path') }) };
}

async function creativeLibrary(p: Params) {
  return {
    shapes: PRIMITIVE_GROUPS.flatMap((g) => g.primitives.map((s) => ({ id: s.id, label: s.label, group: g.label }))),
    sceneNodeDefaults: { camera: CAMERA_DEFAULTS, light: LIGHT_DEFAULTS, render: RENDER_DEFAULTS, environment: ENVIRONMENT_DEFAULTS },
    ...(p.fonts === true ? { fonts: await invoke('list_system_fonts') } : {}),
  };
}

async function liveVideoSources(p: Params) {
  const kind = typeof p.kind === 'string' ? p.kind : 'camera';
  if (kind !== 'camera') return { sources: await invoke('list_desktop_video_sources', { kind }) };
  const devices = typeof navigator !== 'undefined' && navigator.mediaDevices ? await navigator.mediaDevices.enumerateDevices() : [];
  return { sources: devices.filter((d) => d.kind === 'videoinput').map((d) => ({ id: d.deviceId, label: d.label })) };
}

const SMART_SELECT_COMMANDS: Record<string, string> = {
  matte: 'smart_mask_generate',
  prepare: 'smart_mask_sam_prepare',
  predict: 'smart_mask_sam_predict',
};

let smartSelectSequence = 0;

/** A fresh Smart Select request id: a safe integer that no earlier run of this page used. */
function smartSelectRequestId(): number {
  smartSelectSequence += 1;
  return Date.now() * 1000 + (smartSelectSequence % 1000);
}

async function runSmartMask(p: Params, ctx: RequestContext) {
  const command = typeof p.action === 'string' && Object.hasOwn(SMART_SELECT_COMMANDS, p.action) ? SMART_SELECT_COMMANDS[p.action] : undefined;
  if (!command) throw new Error('Unknown Smart Select action');
  const requestId = smartSelectRequestId();
  const request = { ...(isPlainObject(p.request) ? p.request : {}), requestId };
  const untrack = trackClientWork({ clientId: ctx.clientId, kind: 'smartSelect', id: String(requestId), cancelled: false });
  try {
    return { result: await invoke(command, { request }) };
  } finally {
    untrack();
  }
}

export const sceneMethods: MethodGroup = {
  create_scene3d: createScene3d,
  import_creative_asset: importCreativeAsset,
  get_creative_library: creativeLibrary,
  list_live_video_sources: liveVideoSources,
  run_smart_mask: runSmartMask,
};
