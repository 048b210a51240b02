// The stipple patterns' looks: one shared look with a few changes per pattern.
import type { Params } from '../paths';

const STIPPLE_BASE_LOOK: Params = {
  density: 0.68, particleSize: 0.28, particleSizeUnit: '%', opacity: 0.96, sourceInfluence: 0.03, colorMode: 'gradient', gradientSource: 'velocity', palette: 'custom',
  stops: [
    { color: '#18D8FF', position: 0 },
    { color: '#2CFFD1', position: 0.42 },
    { color: '#A8FF4A', position: 0.78 },
    { color: '#FFF16A', position: 1 },
  ],
  blendStyle: 'screen', quality: 'medium', spread: 0.6,
};
const STIPPLE_LOOK_CHANGES: Record<string, Params> = {
  topographic_noise: { density: 0.9, particleSize: 0.18, gradientSource: 'field', spread: 0.4 },
  radial_interference: { density: 0.76, particleSize: 0.24 },
  vertical_strata: { density: 0.88, particleSize: 0.2 },
  branching_filaments: { density: 0.8, particleSize: 0.24 },
};

export function stippleLook(pattern: string): Params {
  return { ...structuredClone(STIPPLE_BASE_LOOK), ...(STIPPLE_LOOK_CHANGES[pattern] ?? {}) };
}

