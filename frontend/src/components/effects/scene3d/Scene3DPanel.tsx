// The 3D scene panel: scene warnings, camera views, lighting presets, render settings and the
// material of the scene's object.
import type { StackItem } from '../../../stores/layerStackStore';
import { ColorInput, Section, SelectInput, SliderInput } from '../../inputs';
import type { Params } from '../paths';
import { applyLightingPreset, nodesOf, sceneWarnings, updateSceneAndNode, updateSceneNode } from './sceneEdits';
import { CAMERA_VIEWS, cameraViewParameters, LIGHTING_PRESETS, MATERIAL_GROUPS, materialControls, materialLabel, materialPreset } from './scenePresets';

const MATERIAL_ROWS: Record<string, { label: string; min?: number; max?: number; step?: number; color?: boolean }> = {
  baseColor: { label: 'Base Color', color: true },
  roughness: { label: 'Roughness', min: 0, max: 1, step: 0.01 },
  metallic: { label: 'Metallic', min: 0, max: 1, step: 0.01 },
  specular: { label: 'Specular', min: 0, max: 1, step: 0.01 },
  normalStrength: { label: 'Normal Strength', min: 0, max: 2, step: 0.01 },
  textureScale: { label: 'Scale', min: 0.1, max: 10, step: 0.1 },
  textureRotation: { label: 'Rotation', min: 0, max: 360, step: 1 },
  grainStrength: { label: 'Grain', min: 0, max: 1, step: 0.01 },
  anisotropy: { label: 'Anisotropy', min: 0, max: 1, step: 0.01 },
  opacity: { label: 'Opacity', min: 0, max: 1, step: 0.01 },
  transmission: { label: 'Transmission', min: 0, max: 1, step: 0.01 },
  ior: { label: 'IOR', min: 1, max: 2.5, step: 0.01 },
  thickness: { label: 'Thickness', min: 0, max: 5, step: 0.01 },
  attenuationColor: { label: 'Attenuation', color: true },
  attenuationDistance: { label: 'Atten Dist', min: 0.01, max: 100, step: 0.1 },
  dispersion: { label: 'Dispersion', min: 0, max: 1, step: 0.01 },
  environmentStrength: { label: 'Reflection Strength', min: 0, max: 4, step: 0.01 },
};

const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function Scene3DPanel(props: { scene: StackItem; readOnly: boolean }) {
  const scene = props.scene;
  const ro = props.readOnly;
  const nodes = nodesOf(scene);
  const camera = nodes.find((n) => n.id === scene.cameraId && n.enabled !== false) ?? nodes.find((n) => n.kind === 'camera' && n.enabled !== false);
  const light = nodes.find((n) => n.kind === 'light' && n.nodeType === 'directionalLight');
  const object = nodes.find((n) => n.kind === 'object' && n.enabled !== false && n.nodeType !== 'imagePlane');
  const cam = (camera?.parameters ?? {}) as Params;
  const obj = (object?.parameters ?? {}) as Params;
  const render = (scene.render ?? {}) as Params;
  const setCam = (k: string) => (v: unknown) => camera && updateSceneNode(scene.id, camera.id, { parameters: { [k]: v, cameraPreset: 'custom' } }, undefined, `param::${camera.id}::${k}`);
  const camSlider = (k: string, label: string, min: number, max: number, step = 1, d = 0, tooltip?: string) => (
    <SliderInput label={label} tooltip={tooltip} parameterPath={`${camera?.id}.${k}`} min={min} max={max} step={step} disabled={ro || !camera} value={num(cam[k], d)} onChange={setCam(k)} />
  );
  const preset = typeof obj.materialPreset === 'string' ? obj.materialPreset : 'custom';
  return (
    <>
      {sceneWarnings(scene).map((w) => (
        <div key={w} className="qv-panel-warning" role="alert">
          {w}
        </div>
      ))}
      {camera && (
        <Section title="Camera" defaultCollapsed>
          <SelectInput
            label="View"
            options={[{ value: 'custom', label: 'Custom' }, ...CAMERA_VIEWS.map((v) => ({ value: v.id, label: v.label }))]}
            disabled={ro}
            value={typeof cam.cameraPreset === 'string' ? cam.cameraPreset : 'custom'}
            onChange={(id) => {
              const v = CAMERA_VIEWS.find((x) => x.id === id);
              if (v) updateSceneNode(scene.id, camera.id, { parameters: cameraViewParameters(v) }, `Set camera view to ${v.label}`);
            }}
          />
          {camSlider('yaw', 'Orbit', -180, 180)}
          {camSlider('pitch', 'Tilt', -89, 89)}
          {camSlider('roll', 'Roll', -180, 180)}
          {camSlider('distance', 'Distance', 0.01, 20, 0.01, 1.20710678, 'Move the camera closer or farther from its target.')}
          {camSlider('fov', 'Field of View', 1, 160, 1, 45, 'Change perspective: narrow for a telephoto view, wide for exaggerated depth.')}
        </Section>
      )}
      {light && (
        <Section title="Lighting" defaultCollapsed>
          <SelectInput
            label="Preset"
            tooltip="Applies a coordinated key-light and ambient-light setup."
            options={[{ value: 'custom', label: 'Custom' }, ...LIGHTING_PRESETS.map((l) => ({ value: l.id, label: l.label }))]}
            disabled={ro}
            value="custom"
            onChange={(id) => {
              const l = LIGHTING_PRESETS.find((x) => x.id === id);
              if (l) applyLightingPreset(scene, l);
            }}
          />
        </Section>
      )}
      <Section title="Render" defaultCollapsed>
        <SliderInput label="Exposure" min={-5} max={5} step={0.05} disabled={ro} value={num(render.exposure, 0)} onChange={(v) => updateSceneAndNode(scene.id, { render: { exposure: v } }, '', {}, undefined, `scene3d::${scene.id}::exposure`)} />
        <SelectInput
          label="Tonemap"
          options={[
            { value: 'aces', label: 'ACES' },
            { value: 'none', label: 'None' },
          ]}
          disabled={ro}
          value={render.tonemap === 'none' ? 'none' : 'aces'}
          onChange={(v) => updateSceneAndNode(scene.id, { render: { tonemap: v } }, '', {})}
        />
      </Section>
      {object && (
        <Section title="Material" defaultCollapsed>
          <SelectInput
            label="Preset"
            options={MATERIAL_GROUPS.flatMap((g) => g.presets.map(([id]) => ({ value: id, label: materialLabel(id), searchText: g.label })))}
            showSearch
            disabled={ro}
            value={preset}
            onChange={(id) => updateSceneNode(scene.id, object.id, { parameters: { materialPreset: id, ...materialPreset(id) } }, `Applied ${materialLabel(id)} material`)}
          />
          <div data-testid="material-controls">
            {materialControls(preset).map((k) => {
              const row = MATERIAL_ROWS[k]!;
              const set = (v: unknown) => updateSceneNode(scene.id, object.id, { parameters: { [k]: v } });
              return row.color ? (
                <ColorInput key={k} label={row.label} parameterPath={`${object.id}.${k}`} disabled={ro} value={String(obj[k] ?? '#ffffff')} onChange={set} />
              ) : (
                <SliderInput key={k} label={row.label} parameterPath={`${object.id}.${k}`} min={row.min!} max={row.max!} step={row.step} disabled={ro} value={num(obj[k], 0)} onChange={set} />
              );
            })}
          </div>
        </Section>
      )}
    </>
  );
}
