// The named recipes of the Generate effect's procedural mode: per-channel formulas over the
// pixel position, the input colour and the knobs scale, phase and amount (the renderer
// evaluates them). "custom" starts from the Interference Fringe formulas.
import type { Params } from './paths';

export const PROCEDURAL_RECIPES: Record<string, Params> = {
  interference: {"exprR": "mix(0.5, (sin(sqrt((x-0.32)^2 + (y-0.48)^2) * scale * 72 + phase * tau) + sin(sqrt((x-0.68)^2 + (y-0.52)^2) * scale * 72 - phase * tau)) * 0.25 + 0.5, amount)", "exprG": "mix(0.5, (sin(sqrt((x-0.35)^2 + (y-0.36)^2) * scale * 68 + phase * tau + 2.094395) + sin(sqrt((x-0.62)^2 + (y-0.64)^2) * scale * 68 - phase * tau - 2.094395)) * 0.25 + 0.5, amount)", "exprB": "mix(0.5, (sin(sqrt((x-0.28)^2 + (y-0.62)^2) * scale * 76 + phase * tau + 4.18879) + sin(sqrt((x-0.72)^2 + (y-0.38)^2) * scale * 76 - phase * tau - 4.18879)) * 0.25 + 0.5, amount)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 1.0},
  moire: {"exprR": "mix(0.5, sin(x * scale * 48 + phase * tau) * sin(y * scale * 50 - phase * tau) * 0.5 + 0.5, amount)", "exprG": "mix(0.5, sin(x * scale * 44 - phase * tau) * sin(y * scale * 46 + phase * tau) * 0.5 + 0.5, amount)", "exprB": "mix(0.5, sin((x + y) * scale * 34 + phase * tau) * sin((x - y) * scale * 36 - phase * tau) * 0.5 + 0.5, amount)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 0.9},
  radialRings: {"exprR": "mix(0.5, sin(sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 52 - phase * tau) * 0.5 + 0.5, amount)", "exprG": "mix(0.5, sin(sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 52 - phase * tau + 2.094395) * 0.5 + 0.5, amount)", "exprB": "mix(0.5, sin(sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 52 - phase * tau + 4.18879) * 0.5 + 0.5, amount)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 1.0},
  lumaThreshold: {"exprR": "step(clamp(amount + sin(phase * tau) * 0.25, 0.05, 0.95), (r + g + b) / 3)", "exprG": "step(clamp(amount + sin(phase * tau) * 0.25, 0.05, 0.95), (r + g + b) / 3)", "exprB": "step(clamp(amount + sin(phase * tau) * 0.25, 0.05, 0.95), (r + g + b) / 3)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 0.5},
  noiseWarp: {"exprR": "mix(0.5, perlin(x * scale * 5 + cos(phase * tau) * amount, y * scale * 5 + sin(phase * tau) * amount), amount)", "exprG": "mix(0.5, perlin(x * scale * 5 + cos(phase * tau + 2.094395) * amount, y * scale * 5 + sin(phase * tau + 2.094395) * amount), amount)", "exprB": "mix(0.5, perlin(x * scale * 5 + cos(phase * tau + 4.18879) * amount, y * scale * 5 + sin(phase * tau + 4.18879) * amount), amount)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 0.75},
  scanlines: {"exprR": "step(amount, mod(y * scale * 96 + phase, 1))", "exprG": "step(amount, mod(y * scale * 96 + phase + 0.015, 1))", "exprB": "step(amount, mod(y * scale * 96 + phase + 0.03, 1))", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 0.5},
  polarSwirl: {"exprR": "mix(0.5, sin(atan2(y - 0.5, x - 0.5) * 6 + sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 42 - phase * tau) * 0.5 + 0.5, amount)", "exprG": "mix(0.5, sin(atan2(y - 0.5, x - 0.5) * 6 + sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 42 - phase * tau + 2.094395) * 0.5 + 0.5, amount)", "exprB": "mix(0.5, sin(atan2(y - 0.5, x - 0.5) * 6 + sqrt((x-0.5)^2 + (y-0.5)^2) * scale * 42 - phase * tau + 4.18879) * 0.5 + 0.5, amount)", "exprA": "1", "scale": 1.0, "phase": 0.0, "amount": 1.0},
};

// Presets whose output is monochrome only.
export const MONOCHROME_ONLY = new Set(['lumaThreshold']);

/** The formulas and knobs of a named recipe (undefined for custom and unknown names). */
export function proceduralRecipe(preset: unknown): Params | undefined {
  const r = typeof preset === 'string' && preset !== 'custom' ? PROCEDURAL_RECIPES[preset] : undefined;
  return r ? { ...r } : undefined;
}
