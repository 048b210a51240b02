// The automatic animations the effect definitions carry for animation mode: one collapsed
// bundle per entry, chosen by the layer's sub-effect key.
import { registerAutomaticAnimation, type AutomaticChannel } from '../../timeline/automatic';

interface ChannelEntry {
  parameterPath: string;
  presetType: string;
  presetParameters: Record<string, unknown>;
  overflow?: 'wrap' | 'clamp';
  loop?: boolean;
  baseline?: number;
}

export interface AutoAnimationEntry {
  label: string;
  defaultCollapsed: boolean;
  channels: ChannelEntry[];
}

export interface AutoAnimation {
  default?: AutoAnimationEntry;
  subEffects?: Record<string, AutoAnimationEntry>;
}

const cycle = (parameterPath: string, cycles = 1): ChannelEntry => ({ parameterPath, presetType: 'cycle', presetParameters: { rateMode: 'cycles', cycles }, overflow: 'wrap' });
const sine = (parameterPath: string, cycles: number, amplitude: number, phase: number, baseline?: number): ChannelEntry => ({
  parameterPath, presetType: 'lfo-sine', presetParameters: { rateMode: 'cycles', cycles, amplitude, phase }, ...(baseline !== undefined ? { baseline } : {}),
});
const square = (parameterPath: string, cycles: number, amplitude: number, phase: number, duty: number): ChannelEntry => ({ parameterPath, presetType: 'lfo-square', presetParameters: { rateMode: 'cycles', cycles, amplitude, phase, duty } });
const handheld = (parameterPath: string, amplitude: number, frequency: number, seed: number): ChannelEntry => ({ parameterPath, presetType: 'handheld', presetParameters: { amplitude, frequency, seed } });
const jitter = (parameterPath: string, amplitude: number, frequency: number, baseline?: number): ChannelEntry => ({
  parameterPath, presetType: 'smooth-jitter', presetParameters: { amplitude, frequency }, ...(baseline !== undefined ? { baseline } : {}),
});
const entry = (label: string, ...channels: ChannelEntry[]): AutoAnimationEntry => ({ label, defaultCollapsed: true, channels });

export const AUTO_ANIMATIONS: Record<string, AutoAnimation> = {
  data_corruption: {
    subEffects: {
      data_mosh: entry('Datamosh drift', cycle('flow'), handheld('motionAmount', 12, 0.8, 44), sine('trail', 2, 8, 120)),
      recursive_feedback: entry('Feedback tunnel', sine('feedbackRotate', 1, 12, 0), cycle('feedbackHue'), sine('feedbackMix', 2, 8, 180)),
      rgb_shift: entry('RGB orbit', sine('redOffsetX', 1, 8, 0), sine('greenOffsetY', 1, 8, 120), sine('blueOffsetX', 1, 8, 240)),
      noise: entry('Noise pulse', jitter('amount', 8, 6)),
      compression: entry('Compression breathing', sine('quality', 1, 12, 180), square('blockJitter', 2, 20, 0, 30)),
    },
  },
  particle: {
    subEffects: {
      scatter: entry('Scatter reassembly', sine('reassembly', 1, 35, 180), cycle('angle')),
      field: entry('Field loop', cycle('phase'), sine('coherence', 1, 8, 90)),
      cymatic_sand: entry('Cymatic sweep', cycle('phase'), sine('drive', 2, 18, 90), sine('nodeSharpness', 1, 10, 180)),
      stipple_fields: entry('Stipple field loop', cycle('phase'), cycle('gradientOffset'), sine('velocitySize', 1, 10, 90)),
      emitters: entry('Emitter loop', cycle('phase'), sine('emission', 2, 10, 90), sine('trailLength', 1, 12, 120)),
    },
  },
  surface: { subEffects: { film_grain: entry('Film grain seed cycle', cycle('seed')) } },
  screens: {
    subEffects: {
      crt: entry('CRT breathing', sine('convergence', 1, 10, 0), sine('bloom', 2, 8, 90), sine('scanlineIntensity', 3, 6, 180)),
      ntsc: entry('NTSC signal drift', sine('dotCrawl', 4, 10, 0), handheld('chromaCrosstalk', 8, 0.8, 12), jitter('signalNoise', 5, 5)),
      vhs: entry(
        'VHS tape motion',
        cycle('tapePhase'),
        cycle('dropoutPhase', 1.35),
        handheld('trackingError', 40, 1.05, 21),
        handheld('wobble', 28, 1.45, 28),
        square('headSwitching', 2, 28, 0, 34),
        jitter('tapeNoise', 24, 10),
        jitter('dropouts', 6, 2, 0.18),
        sine('chromaDelay', 1, 24, 270, 1.4),
        jitter('signalNoise', 14, 12, 0.16),
        sine('generationLoss', 1, 16, 90, 0.48),
      ),
      led_lcd: entry('LCD response pulse', sine('backlightBleed', 1, 7, 0), sine('responseGhosting', 2, 8, 120), sine('bloom', 1, 6, 240)),
      scanlines: entry('Scanline beam', sine('scanlineIntensity', 2, 10, 0), sine('beamWidth', 2, 8, 180)),
    },
  },
  reaction_diffusion: {
    default: entry('Reaction growth', { parameterPath: 'iterations', presetType: 'drift', presetParameters: { delta: (2000 / 99998) * 100 }, overflow: 'clamp', loop: false }),
  },
  modulation: { default: entry('Frequency sweep', cycle('phase')) },
};

// Stored names that count as another sub-effect's key.
const OLD_KEYS: Record<string, Record<string, string>> = {
  particle: { sand: 'field', quantum: 'field', flow: 'field', embers: 'field', dust: 'field', magnetic_filings: 'field', faraday_liquid: 'field', weather: 'emitters', trails: 'emitters' },
};

function channelOf(c: ChannelEntry): AutomaticChannel {
  return {
    parameter: c.parameterPath,
    presetType: c.presetType,
    parameters: c.presetParameters,
    ...(c.overflow ? { overflow: c.overflow } : {}),
    loop: c.loop ?? true,
    ...(c.baseline !== undefined ? { baseline: c.baseline } : {}),
  };
}

function register(type: string, key: string | null, e: AutoAnimationEntry): void {
  registerAutomaticAnimation(type, key, { label: e.label, collapsed: e.defaultCollapsed, channels: e.channels.map(channelOf) });
}

export function registerDefinitionAnimations(): void {
  for (const [type, anim] of Object.entries(AUTO_ANIMATIONS)) {
    if (anim.default) register(type, null, anim.default);
    for (const [key, e] of Object.entries(anim.subEffects ?? {})) register(type, key, e);
    for (const [old, key] of Object.entries(OLD_KEYS[type] ?? {})) {
      const e = anim.subEffects?.[key];
      if (e) register(type, old, e);
    }
  }
}

registerDefinitionAnimations();
