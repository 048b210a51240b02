// The compiled-in effect catalogue: 13 families in menu order, their folders and leaves.
// An endpoint's id is its type, sub-effect key and preset value joined by "." unless the
// row names one. Descriptions are one sentence each; hidden endpoints carry none.
import type { CatalogueEntry, CommandEntry, EffectEndpoint, Family, Folder, SearchAlias } from './catalogueTypes';

type EndpointExtra = Partial<Omit<EffectEndpoint, 'kind' | 'label' | 'type'>>;

function fx(label: string, type: string, sub: string | undefined, description: string, extra: EndpointExtra = {}): EffectEndpoint {
  const preset = extra.presetValue;
  const id = extra.id ?? [type, sub, preset].filter((p) => p !== undefined && p !== '').join('.');
  return {
    kind: 'effect',
    id,
    label,
    type,
    subEffectKey: sub,
    parameterPatch: extra.parameterPatch ?? {},
    description: description || undefined,
    keywords: extra.keywords ?? [],
    ...extra,
  };
}

function hidden(label: string, type: string, sub: string): EffectEndpoint {
  return fx(label, type, sub, '', { visibility: 'hidden' });
}

function noise(label: string, noiseType: string, description: string): EffectEndpoint {
  return fx(label, 'data_corruption', 'noise', description, {
    presetValue: noiseType,
    parameterPatch: { noiseType },
    parameterMatch: { noiseType },
    keywords: ['noise', 'grain'],
  });
}

function dither(label: string, method: string, description: string): EffectEndpoint {
  return fx(label, 'texture', 'dither', description, {
    presetValue: method,
    parameterPatch: { method },
    parameterMatch: { method },
    keywords: ['dither'],
  });
}

function procedural(label: string, preset: string, amount: number | undefined, description: string): EffectEndpoint {
  const parameterPatch: Record<string, unknown> =
    amount === undefined
      ? { mode: 'procedural', preset, proceduralColorMode: 'monochrome' }
      : { mode: 'procedural', preset, proceduralColorMode: 'monochrome', scale: 1, phase: 0, amount };
  return fx(label, 'generative', 'procedural', description, {
    presetValue: preset,
    parameterPatch,
    parameterMatch: { mode: 'procedural', preset },
    keywords: ['procedural', 'pattern'],
  });
}

function temporal(label: string, type: string, description: string, extra: EndpointExtra = {}): EffectEndpoint {
  return fx(label, type, undefined, description, { id: `temporal.${type.slice('temporal_'.length)}`, docKey: type, ...extra });
}

function cmd(id: string, label: string, commandId: string, description: string): CommandEntry {
  return { kind: 'command', id, label, commandId, description };
}

function folder(label: string, items: CatalogueEntry[], extra: Partial<Omit<Folder, 'kind' | 'label' | 'items'>> = {}): Folder {
  return { kind: 'sub', id: extra.id ?? normaliseId(label), label, items, keywords: extra.keywords ?? [], ...extra };
}

function modes(label: string, description: string, items: CatalogueEntry[], keywords: string[] = []): Folder {
  return folder(label, items, { panelMode: 'modes', description, keywords });
}

function normaliseId(label: string): string {
  return label
    .trim()
    .toLowerCase()
    .replace(/&/g, ' ')
    .replace(/[^a-z0-9]+/g, '_')
    .replace(/^_+|_+$/g, '');
}

const alias = (label: string, keywords: string[] = [], subEffectKey?: string): SearchAlias => ({ label, keywords, subEffectKey });

export const FAMILIES: Family[] = [
  {
    id: 'primitive',
    label: 'Primitive',
    description: 'Build the stack from concrete layers: imported media, text, vector shapes, paint strokes, and editable 3D primitives.',
    keywords: ['media', 'layer', 'source', 'primitive'],
    entries: [
      folder('Media', [
        fx('Image', 'image', 'image', 'Place an image as a layer, then move, scale, rotate, and composite it with the rest of the stack.', { id: 'media.image', keywords: ['photo', 'picture'] }),
        fx('Video', 'image', 'video', 'Place a video clip as a layer that plays in step with the timeline.', { id: 'media.video', keywords: ['clip', 'movie'] }),
        fx('Live Video', 'image', 'live', 'Bring a live camera feed into the stack as a layer you can treat like any other.', { id: 'media.live', keywords: ['camera', 'webcam'] }),
      ], { description: 'Add images, video clips, and live camera feeds as layers of the stack.', keywords: ['image', 'video', 'camera'] }),
      folder('Text', [
        fx('Text', 'text', undefined, 'Set styled type on the canvas with fonts, alignment, fills, and outlines.', { keywords: ['type', 'font', 'title'] }),
        cmd('3d-text', '3D Text', 'layer.add3dText', 'Add extruded 3D type inside a lit 3D scene layer.'),
      ], { description: 'Add flat or extruded type to the composition.', keywords: ['type', 'font'] }),
      folder('Shape', [
        fx('Shape', 'shape', undefined, 'Draw vector rectangles, ellipses, polygons, and paths with fills and strokes.', { keywords: ['vector', 'rectangle', 'ellipse'] }),
        cmd('3d-model', '3D Model', 'layer.add3dModel', 'Add a 3D primitive model inside a lit 3D scene layer.'),
        cmd('3d-svg', '3D SVG', 'layer.add3dSvg', 'Extrude a vector graphic into a 3D object inside a scene layer.'),
      ], { description: 'Add vector shapes and 3D objects built from primitives or graphics.', keywords: ['vector', '3d'] }),
      fx('Brush', 'brush', undefined, 'Paint strokes by hand onto a layer of their own with adjustable size, hardness, and colour.', { keywords: ['paint', 'draw', 'stroke'] }),
    ],
  },
  {
    id: 'genai',
    label: 'GenAI',
    description: 'Create, edit, extend, and generate media with quorvane AI credits, then treat the result like any other layer.',
    keywords: ['ai', 'generate', 'generative'],
    entries: [
      folder('Media', [
        fx('AI Image', 'ai_image', undefined, 'Generate a new image from a text prompt and place it as a layer.', { keywords: ['prompt', 'generate'] }),
        fx('AI Video', 'ai_video', undefined, 'Generate a short video clip from a text prompt and place it as a layer.', { keywords: ['prompt', 'generate', 'clip'] }),
      ], { description: 'Generate new images and video clips from text prompts.', keywords: ['prompt', 'generate'] }),
      fx('Edit', 'ai_edit', undefined, 'Change the image below with a text instruction, or upscale it, using an AI model.', { keywords: ['prompt', 'upscale', 'inpaint'] }),
      fx('Outpaint', 'ai_outpaint', undefined, 'Extend the image beyond its edges with AI-generated surroundings that match it.', { keywords: ['extend', 'expand', 'canvas'] }),
    ],
  },
  {
    id: 'layer',
    label: 'Layer',
    description: 'Layer-level finishing tools for borders, shadows, glows, blur, grain, edge extraction, and direct pixel operations.',
    keywords: ['finishing', 'filter'],
    entries: [
      modes('Border', 'Add edge treatments such as shadows, strokes, and outer glows around the selected layer content.', [
        fx('Drop Shadow', 'layer_style', 'drop_shadow', 'Cast an offset, softened shadow behind the layer content.', { keywords: ['shadow'] }),
        fx('Stroke', 'layer_style', 'stroke', 'Trace the outline of the layer content with a coloured line.', { keywords: ['outline', 'border'] }),
        fx('Outer Glow', 'layer_style', 'outer_glow', 'Surround the layer content with a soft coloured glow.', { keywords: ['glow', 'halo'] }),
      ], ['border', 'shadow', 'stroke', 'outline']),
      folder('Filter', [
        modes('Blur', 'Soften the image with uniform, directional, radial, and focus-plane blurs.', [
          fx('Blur', 'filter', 'blur', 'Soften the whole image evenly with a quick general-purpose blur.', { keywords: ['soften', 'smooth'] }),
          fx('Gaussian Blur', 'filter', 'gaussian_blur', 'Soften the image with a smooth bell-shaped blur of adjustable radius.', { keywords: ['soften', 'smooth'] }),
          fx('Box Blur', 'filter', 'box_blur', 'Average each pixel with a square neighbourhood for a flat, even softening.', { keywords: ['average', 'soften'] }),
          fx('Motion Blur', 'filter', 'motion_blur', 'Streak the image along one direction as if the camera moved during exposure.', { keywords: ['directional', 'streak'] }),
          fx('Zoom Blur', 'filter', 'zoom_blur', 'Streak the image outward from a centre point like a fast zoom.', { keywords: ['radial', 'zoom'] }),
          fx('Spin Blur', 'filter', 'spin_blur', 'Smear the image in circles around a centre point like a spinning camera.', { keywords: ['radial', 'rotate'] }),
          fx('Tilt-Shift Blur', 'filter', 'tilt_shift_blur', 'Keep a band in focus and blur above and below it for a miniature look.', { keywords: ['miniature', 'focus'] }),
        ], ['blur', 'soften', 'focus']),
        modes('Noise & Grain', 'Add uniform, gaussian, impulse, and speckle noise or photographic film grain.', [
          noise('Uniform', 'uniform', 'Add evenly distributed random noise across every pixel.'),
          noise('Gaussian', 'gaussian', 'Add bell-curve distributed noise for a natural sensor-noise look.'),
          noise('Salt & Pepper', 'salt_pepper', 'Scatter isolated black and white pixels like impulse noise.'),
          noise('Speckle', 'speckle', 'Add noise that scales with brightness for a grainy, speckled surface.'),
          fx('Film Grain', 'surface', 'film_grain', 'Lay organic photographic grain over the image with adjustable size and strength.', { keywords: ['grain', 'film', 'analog'] }),
        ], ['noise', 'grain', 'film']),
        modes('Detail & Edges', 'Sharpen details or extract edges, contours, and wireframe structures from the image.', [
          fx('Sharpen', 'filter', 'sharpen', 'Increase local contrast along edges so details look crisper.', { keywords: ['crisp', 'detail'] }),
          fx('Sobel', 'filter', 'sobel', 'Extract edges with the Sobel gradient operator for bright outlines on black.', { keywords: ['edges', 'gradient'] }),
          fx('Prewitt', 'filter', 'prewitt', 'Extract edges with the Prewitt operator for even, slightly softer outlines.', { keywords: ['edges', 'gradient'] }),
          fx('Laplace', 'filter', 'laplace', 'Find fine edges in every direction with a Laplacian second-derivative filter.', { keywords: ['edges'] }),
          fx('Edge Detection', 'filter', 'edge_detection', 'Trace the strongest contours of the image as clean lines.', { keywords: ['edges', 'outline', 'contour'] }),
          fx('Emboss', 'filter', 'emboss', 'Turn edges into raised, lit relief as if pressed into metal.', { keywords: ['relief', 'raised'] }),
          fx('Wireframe', 'filter', 'wireframe', 'Reduce the image to a mesh of lines that follows its structure.', { keywords: ['mesh', 'lines'] }),
          fx('Triangulation', 'filter', 'triangulation', 'Rebuild the image from flat-coloured triangles for a low-poly look.', { keywords: ['low poly', 'polygon'] }),
        ], ['edges', 'detail', 'sharpen']),
        modes('Functional', 'Apply direct pixel operations such as inversion, thresholds, solarisation, and posterisation.', [
          fx('Invert', 'filter', 'invert', 'Flip every colour to its opposite for a photographic negative.', { keywords: ['negative'] }),
          fx('Threshold', 'filter', 'threshold', 'Turn every pixel black or white around a brightness cut-off.', { keywords: ['black and white', 'binary'] }),
          fx('Solarize', 'filter', 'solarize', 'Invert the tones above a level for the partial-negative darkroom look.', { keywords: ['darkroom'] }),
          fx('Posterize', 'filter', 'posterize', 'Reduce each channel to a few levels for flat bands of colour.', { keywords: ['levels', 'bands'] }),
          fx('Color Replace', 'filter', 'color_replace', 'Swap one chosen colour range of the image for another colour.', { keywords: ['swap', 'recolour'] }),
        ], ['pixel', 'invert', 'threshold']),
      ], { description: 'Classic image filters grouped by what they do to the pixels.', keywords: ['filter'] }),
    ],
  },
  {
    id: 'image_adjustment',
    label: 'Image Adjustments',
    description: 'Colour, tone, and grading tools for exposure repair, LUT looks, gradient remaps, and finishing an image before stylizing it.',
    keywords: ['colour', 'color', 'tone', 'grade'],
    entries: [
      fx('Image Adjustments', 'image_correction', undefined, 'Correct exposure, levels, curves, colour balance, and saturation in one stack of adjustments.', {
        keywords: ['correction', 'colour', 'tone'],
        searchAliases: [
          alias('Exposure', ['exposure', 'offset', 'brighten']),
          alias('Levels', ['levels', 'black point', 'white point', 'gamma']),
          alias('Brightness / Contrast', ['brightness', 'contrast']),
          alias('Curves', ['curves', 'tone curve']),
          alias('Shadows / Highlights', ['shadows', 'highlights', 'recover']),
          alias('Channel Mixer', ['channels', 'mix']),
          alias('Black & White', ['monochrome', 'grayscale', 'greyscale']),
          alias('Hue / Saturation', ['hue', 'saturation', 'lightness']),
          alias('Color Balance', ['colour balance', 'tint']),
          alias('Selective Color', ['selective colour', 'cmyk']),
          alias('Vibrance', ['vibrance', 'saturation']),
          alias('Photo Filter', ['warming', 'cooling', 'filter']),
        ],
      }),
      fx('LUT', 'lut', undefined, 'Apply a colour lookup table for a consistent film or grading look.', { keywords: ['look', 'grade', 'cube'] }),
      fx('Gradient Map', 'gradient_map', undefined, 'Remap the image brightness onto a gradient of colours you choose.', { keywords: ['gradient', 'duotone', 'remap'] }),
    ],
  },
  {
    id: 'transform',
    label: 'Transform',
    description: 'Geometric tools for moving, resizing, cropping, changing resolution, and turning flat pixels into lit 3D surfaces.',
    keywords: ['geometry', 'move', 'scale'],
    entries: [
      fx('Free Transform', 'translate', undefined, 'Move, scale, rotate, and skew everything below in the stack.', { id: 'free_transform', keywords: ['move', 'scale', 'rotate'] }),
      cmd('3d-canvas', '3D Canvas', 'layer.add3dScene', 'Add a lit 3D scene layer with a camera, a light, and objects.'),
      fx('3D Augment', 'three_d_augment', undefined, 'Turn the flat image into a lit relief surface with depth and specular highlights.', { keywords: ['relief', 'depth', 'lighting'] }),
      fx('Crop / Rotate', 'crop', undefined, 'Cut the image to a region and turn it by any angle.', { keywords: ['crop', 'rotate', 'trim'] }),
      fx('Resolution', 'resolution', undefined, 'Change the working resolution of the stack from this layer upward.', { keywords: ['resize', 'size', 'scale'] }),
    ],
  },
  {
    id: 'select_mask',
    label: 'Select & Mask',
    description: 'Selection, matte, and masking tools that isolate subjects, keyed colours, luminance ranges, or hand-built regions.',
    keywords: ['selection', 'mask', 'matte'],
    entries: [
      modes('Select', 'Build selections by colour similarity, freehand outlines, polygons, or edge-snapping lassos.', [
        fx('Magic Wand', 'select', 'magic_wand', 'Select connected pixels of similar colour with one click.', { keywords: ['selection', 'colour'] }),
        fx('Lasso', 'select', 'lasso', 'Draw a freehand outline around the region to select.', { keywords: ['selection', 'freehand'] }),
        fx('Polygonal Lasso', 'select', 'polygonal', 'Select a region by clicking the corners of a straight-edged outline.', { keywords: ['selection', 'polygon'] }),
        fx('Magnetic Lasso', 'select', 'magnetic', 'Draw an outline that snaps to the strongest nearby edges.', { keywords: ['selection', 'edges'] }),
        fx('Smart Select', 'smart_mask', undefined, 'Select a subject by pointing at it and let a segmentation model find its outline.', { keywords: ['subject', 'segment', 'ai'] }),
      ], ['selection', 'lasso']),
      modes('Key', 'Cut out regions by their brightness or by a chosen colour.', [
        fx('Luma Key', 'matte', 'luma_key', 'Make pixels transparent by their brightness range.', { keywords: ['key', 'brightness'] }),
        fx('Color Key', 'matte', 'color_key', 'Make pixels of a chosen colour transparent, like a green screen.', { keywords: ['chroma', 'green screen'] }),
      ], ['key', 'matte', 'chroma']),
    ],
  },
  {
    id: 'texture_pattern',
    label: 'Texture & Pattern',
    description: 'Procedural patterns, print textures, pixel treatments, paint looks, and digital grids for building tactile surface character.',
    keywords: ['texture', 'pattern'],
    entries: [
      folder('Generative', [
        modes('Pattern Generator', 'Generate noise, cellular, gradient, and checker patterns as a layer.', [
          fx('Perlin Noise', 'generative', 'perlin', 'Generate smooth, cloudy Perlin noise with adjustable scale and detail.', { keywords: ['noise', 'clouds'] }),
          fx('Plasma', 'generative', 'plasma', 'Generate flowing, colourful plasma bands from layered sine waves.', { keywords: ['sine', 'psychedelic'] }),
          fx('Worley / Cellular', 'generative', 'worley', 'Generate cellular Worley noise with organic cell walls.', { keywords: ['cells', 'cellular'] }),
          fx('Voronoi', 'generative', 'voronoi', 'Generate flat-coloured Voronoi regions around scattered points.', { keywords: ['cells', 'regions'] }),
          fx('Gradient Ramp', 'generative', 'gradient', 'Generate a linear or radial colour ramp across the canvas.', { keywords: ['gradient', 'ramp'] }),
          fx('Checker / Stripes', 'generative', 'checker', 'Generate checkerboards or stripes with adjustable size and angle.', { keywords: ['checkerboard', 'stripes'] }),
          fx('White Noise', 'generative', 'whiteNoise', 'Generate uncorrelated random pixels like television static.', { keywords: ['static', 'random'] }),
        ], ['noise', 'pattern', 'generator']),
        modes('Procedural', 'Generate mathematical patterns such as fringes, rings, swirls, and custom formulas.', [
          procedural('Interference Fringe', 'interference', 1, 'Generate overlapping wave fringes like light interference.'),
          procedural('Moire', 'moire', 0.9, 'Generate shimmering moire from two slightly offset line grids.'),
          procedural('Radial Rings', 'radialRings', 1, 'Generate concentric rings spreading from the centre.'),
          procedural('Luma Threshold', 'lumaThreshold', 0.5, 'Generate a hard-edged pattern by thresholding the image brightness.'),
          procedural('Perlin Noise Field', 'noiseWarp', 0.75, 'Generate a warped Perlin noise field with flowing contours.'),
          procedural('Scanlines', 'scanlines', 0.5, 'Generate evenly spaced horizontal lines like a display raster.'),
          procedural('Polar Swirl', 'polarSwirl', 1, 'Generate a spiral pattern twisted around the centre.'),
          procedural('Custom', 'custom', undefined, 'Write your own per-channel formulas to generate any pattern.'),
        ], ['procedural', 'formula', 'math']),
      ], { description: 'Generate patterns from noise functions and mathematical formulas.', keywords: ['generate', 'pattern'] }),
      modes('Dither', 'Reduce the image to few tones with ordered, diffused, random, or modulated dithering.', [
        dither('Ordered', 'ordered', 'Use a repeated threshold matrix for stable Bayer-style dots and retro ordered-dither texture.'),
        dither('Error Diffusion', 'error_diffusion', 'Spread each pixel\'s rounding error to its neighbours for fine, organic dot patterns.'),
        dither('Random', 'random', 'Threshold against random noise for a grainy, unpatterned dither.'),
        dither('Procedural', 'procedural', 'Threshold against a generated pattern for stylised, designed dither shapes.'),
        dither('Modulated Diffuse', 'modulated_diffuse', 'Diffuse rounding error with a modulated pattern for textured, directional dots.'),
        dither('None', 'none', 'Quantise the colours without any dither pattern for flat posterised bands.'),
      ], ['dither', 'bayer', 'retro']),
      modes('Print', 'Imitate printing processes with halftone dots, riso layers, stippling, and hatching.', [
        fx('Halftone', 'texture', 'halftone', 'Rebuild the image from dots that grow with darkness, like newspaper print.', { keywords: ['dots', 'print', 'comic'] }),
        fx('Risograph', 'texture', 'risograph', 'Imitate risograph printing with offset ink layers and grainy coverage.', { keywords: ['riso', 'print', 'ink'] }),
        fx('Stipple', 'texture', 'stipple', 'Draw the image with scattered dots whose density follows the tones.', { keywords: ['dots', 'pointillism'] }),
        fx('Cross-hatching', 'texture', 'cross_hatching', 'Shade the image with layered hatched lines like a pen drawing.', { keywords: ['hatch', 'pen', 'engraving'] }),
      ], ['print', 'halftone', 'dots']),
      modes('Pixel', 'Coarsen the image into visible pixels, pixel art, and console-style grids.', [
        fx('Pixelate', 'data_corruption', 'pixelate', 'Enlarge the pixels into flat blocks of adjustable size.', { keywords: ['blocks', 'mosaic'] }),
        fx('Pixel Art', 'texture', 'pixel_art', 'Turn the image into pixel art with a reduced palette and crisp blocks.', { keywords: ['8-bit', 'retro', 'palette'] }),
        fx('16-bit Grid', 'texture', 'sixteen_bit_grid', 'Render the image on a console-era grid of chunky, outlined pixels.', { keywords: ['16-bit', 'retro', 'grid'] }),
      ], ['pixel', 'retro']),
      modes('Paint', 'Give the image painted looks from oil and watercolour to cartoon and airbrush.', [
        fx('Oil Painter', 'anisotropic_kuwahara', undefined, 'Smooth the image into flowing brush strokes with an oil-paint look.', { id: 'oil_painter', keywords: ['oil', 'kuwahara', 'painting'] }),
        fx('Toon', 'filter', 'toon', 'Flatten colours and ink the edges for a cartoon look.', { keywords: ['cartoon', 'cel'] }),
        fx('Watercolor', 'filter', 'watercolor', 'Bleed soft washes of colour with darker pooled edges like watercolour paint.', { keywords: ['watercolour', 'wash'] }),
        fx('Airbrush', 'filter', 'airbrush', 'Smooth surfaces into soft sprayed gradients like an airbrush illustration.', { keywords: ['spray', 'smooth'] }),
        fx('Ink Bleed', 'texture', 'ink_bleed', 'Let dark areas spread into the paper like ink soaking through.', { keywords: ['ink', 'paper'] }),
      ], ['paint', 'artistic']),
      fx('Sparkle', 'surface', 'sparkle', 'Add glinting star highlights on the brightest points of the image.', { keywords: ['glint', 'stars', 'shine'] }),
      modes('Digital', 'Rebuild the image from characters, data patterns, and shape grids.', [
        fx('ASCII', 'texture', 'ascii', 'Render the image as text characters chosen by brightness.', { keywords: ['text', 'characters'] }),
        fx('Data Mask', 'texture', 'data_mask', 'Fill the image with a pattern of digital data glyphs driven by its tones.', { keywords: ['data', 'glyphs'] }),
        fx('Shape Grid', 'texture', 'shape_grid', 'Rebuild the image as a grid of shapes sized by the tones beneath them.', { keywords: ['grid', 'shapes'] }),
      ], ['digital', 'characters', 'grid']),
      modes('Mosaic & Tile', 'Break the image into tiles or repeat it in mirrored and kaleidoscopic patterns.', [
        fx('Mosaic', 'texture', 'mosaic', 'Rebuild the image from irregular tiles with grout lines.', { keywords: ['tiles'] }),
        fx('Kaleidoscope', 'distortion', 'kaleidoscope', 'Mirror a wedge of the image around the centre into a kaleidoscope.', { keywords: ['mirror', 'symmetry'] }),
        fx('Mirror / Tile', 'distortion', 'mirror_tile', 'Repeat the image in mirrored or straight tiles across the canvas.', { keywords: ['repeat', 'mirror'] }),
      ], ['tile', 'mosaic', 'mirror']),
    ],
  },
  {
    id: 'optics',
    label: 'Optics',
    description: 'Light, lens, display, and highlight effects for bloom, flare, bokeh, scanlines, VHS/CRT looks, and relighting.',
    keywords: ['light', 'lens', 'display'],
    entries: [
      folder('Light', [
        modes('Glow', 'Make bright areas bloom, glow, and halate into their surroundings.', [
          fx('Bloom', 'surface', 'bloom', 'Let the brightest areas bleed soft light into their surroundings.', { keywords: ['glow', 'highlights'] }),
          fx('Highlight Glow', 'surface', 'glow', 'Add a soft glow around the highlights of the image.', { keywords: ['glow', 'highlights'], searchAliases: [alias('Glow', ['glow'], 'glow')] }),
          fx('Diffusion Glow', 'surface', 'diffusion_glow', 'Veil the image in a dreamy diffusion glow like a softening filter.', { keywords: ['dreamy', 'soft'] }),
          fx('Halation', 'surface', 'halation', 'Add the warm red fringe that bright edges get on film.', { keywords: ['film', 'red', 'fringe'] }),
        ], ['glow', 'bloom']),
        fx('Spot Light', 'surface', 'spot_light', 'Relight the image with a positioned spot light and falloff.', { keywords: ['relight', 'lighting'] }),
        fx('Long Shadow', 'surface', 'long_shadow', 'Cast long flat shadows from the image shapes in one direction.', { keywords: ['shadow', 'flat design'] }),
        fx('Light Elevation Map', 'surface', 'light_elevation', 'Light the image as a height map for embossed, sculpted relief.', { keywords: ['relief', 'height', 'relight'] }),
        fx('Light Trails', 'surface', 'motion_trails', 'Streak bright areas into trails of light along a direction.', { keywords: ['trails', 'streaks'], searchAliases: [alias('Motion Trails', ['trails'], 'motion_trails')] }),
      ], { description: 'Relight the image and make its highlights glow and cast shadows.', keywords: ['light', 'relight'] }),
      folder('Lens', [
        modes('Flare', 'Add lens flares and anamorphic streaks from bright light sources.', [
          fx('Lens Flare', 'surface', 'lens_flare', 'Add a lens flare with rings and ghosts from a bright light source.', { keywords: ['flare', 'sun'] }),
          fx('Anamorphic Flare', 'surface', 'anamorphic_flare', 'Streak the highlights into long horizontal anamorphic flares.', { keywords: ['flare', 'streak', 'cinematic'] }),
        ], ['flare']),
        fx('Bokeh', 'surface', 'bokeh', 'Defocus the image with aperture-shaped highlights for soft lens blur and background glow.', { keywords: ['defocus', 'depth of field'] }),
        fx('Chromatic Aberration', 'distortion', 'chromatic_aberration', 'Split the colour channels towards the edges like a cheap lens.', { keywords: ['fringe', 'rgb split'] }),
        fx('Dimension Lens', 'distortion', 'dimension_lens', 'Bend the image through a thick lens with depth and magnification.', { keywords: ['lens', 'magnify'] }),
        fx('Vignette', 'surface', 'vignette', 'Darken or lighten the corners to draw the eye to the centre.', { keywords: ['corners', 'darken'] }),
      ], { description: 'Imitate camera lenses with flares, defocus, colour fringes, and vignetting.', keywords: ['lens', 'camera'] }),
      modes('Display', 'Imitate screens and tape with CRT, NTSC, VHS, scanline, and LED looks.', [
        fx('CRT', 'screens', 'crt', 'Show the image on a curved CRT monitor with phosphor glow and scanlines.', { keywords: ['monitor', 'retro'] }),
        fx('NTSC', 'screens', 'ntsc', 'Add the colour bleed and artefacts of analogue NTSC broadcast.', { keywords: ['broadcast', 'analog'] }),
        fx('VHS', 'screens', 'vhs', 'Add tape wobble, noise, and colour smear like a worn VHS recording.', { keywords: ['tape', 'retro'] }),
        fx('Scanlines', 'screens', 'scanlines', 'Overlay dark horizontal scanlines like an old display.', { keywords: ['lines', 'raster'] }),
        fx('LED / LCD', 'screens', 'led_lcd', 'Show the image as the visible sub-pixels of an LED or LCD panel.', { keywords: ['subpixel', 'panel'] }),
      ], ['screen', 'crt', 'vhs', 'retro']),
    ],
  },
  {
    id: 'distortion',
    label: 'Distortion',
    description: 'Coordinate warps that bend, smear, refract, tile, liquify, or re-map the image geometry without just recolouring pixels.',
    keywords: ['warp', 'distort', 'geometry'],
    entries: [
      fx('Liquify', 'distortion', 'liquify', 'Push, pull, and twist the image by hand with a brush.', { keywords: ['push', 'warp', 'brush'] }),
      fx('Puppet Warp', 'distortion', 'puppet_warp', 'Bend the image by moving pins placed on it.', { keywords: ['pins', 'bend'] }),
      fx('Directional Stretch', 'distortion', 'directional_stretch', 'Stretch the image along one direction from a chosen line.', { keywords: ['stretch', 'pull'] }),
      modes('Basic Distort', 'Apply classic warps such as waves, ripples, swirls, bulges, and fisheye.', [
        fx('Wave', 'distortion', 'wave', 'Displace the image in regular waves along one axis.', { keywords: ['sine', 'wobble'] }),
        fx('Ripple', 'distortion', 'ripple', 'Spread circular ripples across the image like a stone dropped in water.', { keywords: ['water', 'rings'] }),
        fx('Swirl', 'distortion', 'swirl', 'Twist the image around a centre with a falloff towards the edge.', { keywords: ['twist', 'spiral'] }),
        fx('Twirl', 'distortion', 'twirl', 'Rotate the image more strongly towards the centre for a whirlpool twist.', { keywords: ['twist', 'whirl'] }),
        fx('Bulge', 'distortion', 'bulge', 'Inflate a round area of the image outward like a lens bubble.', { keywords: ['inflate', 'magnify'] }),
        fx('Pinch / Punch', 'distortion', 'pinch', 'Pull a round area of the image inward or push it outward.', { keywords: ['pinch', 'punch'] }),
        fx('Fisheye / Barrel', 'distortion', 'fisheye', 'Curve the image like a fisheye lens or barrel distortion.', { keywords: ['barrel', 'wide angle'] }),
      ], ['warp', 'wave', 'swirl']),
      modes('Warp', 'Smear, tear, and displace the image along flows, fields, and textures.', [
        fx('Starburst Warp', 'distortion', 'starburst_warp', 'Stretch the image into rays bursting from a centre point.', { keywords: ['rays', 'radial'] }),
        fx('Spectral Tear', 'distortion', 'spectral_tear', 'Tear the image into offset colour-split strips.', { keywords: ['tear', 'rgb'], searchAliases: [alias('RGB Tear', ['rgb', 'tear'])] }),
        fx('Spectral Smear', 'distortion', 'spectral_smear', 'Smear colour channels apart along the edges of the image.', { keywords: ['smear', 'rgb'], searchAliases: [alias('chromatic edge-smear', ['chromatic', 'smear'])] }),
        fx('Phoenix Flow', 'distortion', 'phoenix_flow', 'Drag the image along rising flame-like flow lines.', { keywords: ['flow', 'flame'] }),
        fx('Heat Mirage', 'distortion', 'heat_mirage', 'Shimmer the image like air above hot ground.', { keywords: ['heat', 'shimmer'] }),
        fx('Smear / Melt', 'distortion', 'smear', 'Drip and smear the image as if it were melting.', { keywords: ['melt', 'drip'] }),
        fx('Flow Field', 'distortion', 'flow_field', 'Advect the image along a swirling noise flow field.', { keywords: ['flow', 'noise'] }),
        fx('Cells Displacement', 'distortion', 'cells_displacement', 'Shift the image in cellular pieces for a fractured-glass offset.', { keywords: ['cells', 'displace'] }),
        fx('FORM Displacement', 'distortion', 'texture_displacement', 'Displace the image by the brightness of a texture or another layer.', { keywords: ['displace', 'texture', 'map'] }),
        fx('Bloom Warp', 'distortion', 'bloom_mosh', 'Push the image outward from its bright areas in blooming waves.', { keywords: ['bloom', 'mosh'], searchAliases: [alias('Bloom Mosh', ['mosh'], 'bloom_mosh')] }),
        hidden('Block Mosh', 'distortion', 'block_mosh'),
      ], ['warp', 'displace', 'smear']),
      fx('Tiny Planet', 'distortion', 'tiny_planet', 'Wrap the image into a small round planet with a polar projection.', { keywords: ['polar', 'planet'] }),
      fx('Droste', 'distortion', 'droste', 'Repeat the image inside itself in an endless recursive spiral.', { keywords: ['recursive', 'spiral', 'escher'] }),
    ],
  },
  {
    id: 'material',
    label: 'Material',
    description: 'Physical-surface effects for glass, damage, organic growth, liquid fields, and other tactile image treatments.',
    keywords: ['surface', 'material', 'physical'],
    entries: [
      modes('Glass', 'Look at the image through refracting, frosted, scratched, and reeded glass.', [
        fx('Prismatic Refraction', 'distortion', 'prismatic_refraction', 'Refract the image through a prism with spectral colour splitting.', { keywords: ['prism', 'refract'] }),
        fx('Liquid Glass', 'distortion', 'liquid_glass', 'Bend the image through smooth, glossy liquid-glass shapes.', { keywords: ['glass', 'refract'] }),
        fx('Caustic Glass', 'surface', 'caustic_glass', 'Cast bright caustic light patterns as if through rippled glass.', { keywords: ['caustics', 'water'] }),
        fx('Frosted Glass', 'surface', 'frosted_glass', 'Scatter the image behind a frosted, diffusing pane.', { keywords: ['frost', 'diffuse'] }),
        fx('Scratched Glass', 'surface', 'scratched_glass', 'Overlay fine scratches that catch the light on a glass pane.', { keywords: ['scratches', 'worn'] }),
        fx('Glass Tiles', 'distortion', 'glass_tiles', 'Refract the image through a grid of bevelled glass tiles.', { keywords: ['tiles', 'refract'] }),
        fx('Reeded Glass', 'distortion', 'reeded_glass', 'Refract the image through fluted, ribbed glass.', { keywords: ['fluted', 'ribbed'] }),
      ], ['glass', 'refraction']),
      modes('Damage', 'Tear, crack, shatter, and wrap the image like a physical object.', [
        fx('Wax', 'surface', 'wax', 'Give the image a soft, glossy wax surface with subsurface sheen.', { keywords: ['glossy', 'sheen'] }),
        fx('Paper Rip', 'surface', 'paper_rip', 'Tear through the image like ripped paper with fibrous edges.', { keywords: ['tear', 'paper'] }),
        fx('Broken Glass', 'surface', 'broken_glass', 'Crack the image into shards like a broken pane.', { keywords: ['shards', 'crack'] }),
        fx('3D Shatter', 'surface', 'shatter_3d', 'Burst the image into lit 3D fragments.', { keywords: ['shards', 'explode'] }),
        fx('Crystal Facets', 'surface', 'crystal_facets', 'Split the image into faceted crystal planes with sharp highlights.', { keywords: ['facets', 'gem'] }),
        fx('Cracked Ice', 'surface', 'cracked_ice', 'Cover the image with a pale web of cracks like frozen ice.', { keywords: ['ice', 'cracks'] }),
        fx('Plastic Wrap', 'surface', 'plastic_wrap', 'Wrap the image in shiny, crinkled plastic film.', { keywords: ['shiny', 'film'] }),
        fx('Shatter', 'distortion', 'shatter', 'Offset the image in flat shattered pieces.', { keywords: ['shards', 'pieces'] }),
      ], ['damage', 'crack', 'tear']),
      folder('Organic', [
        fx('Reaction Diffusion', 'reaction_diffusion', undefined, 'Grow coral-like reaction-diffusion patterns from the image.', { keywords: ['turing', 'coral', 'growth'] }),
        fx('Morphogenesis', 'morphogenesis', undefined, 'Grow branching organic structures that follow the image.', { keywords: ['growth', 'branching'] }),
      ], { description: 'Grow organic patterns from simulated chemistry and growth.', keywords: ['growth', 'organic'] }),
      folder('Liquid', [
        fx('Fusion', 'reaction_fusion', undefined, 'Blend the image into fused, flowing liquid fields.', { keywords: ['liquid', 'flow'] }),
      ], { description: 'Melt the image into flowing liquid fields.', keywords: ['liquid'] }),
      hidden('Holographic Foil', 'surface', 'holographic_foil'),
      hidden('Liquid Chrome', 'surface', 'liquid_chrome'),
      hidden('Topographic Relief', 'surface', 'topographic_relief'),
      hidden('Neon Tube Bloom', 'surface', 'neon_tube_bloom'),
    ],
  },
  {
    id: 'glitch',
    label: 'Glitch',
    description: 'Signal, scanline, spectral, audio-domain, and byte-damage effects for controlled image corruption and digital breakup.',
    keywords: ['glitch', 'corruption', 'digital'],
    entries: [
      fx('Pixel Sorting', 'pixel_sort', undefined, 'Sort runs of pixels by brightness or hue into streaking bands.', { keywords: ['sort', 'streak'] }),
      fx('Pixel Stretch', 'pixel_stretch', undefined, 'Stretch a row or column of pixels across the image.', { keywords: ['stretch', 'smear'] }),
      fx('Frequency Modulation', 'modulation', undefined, 'Modulate the image rows with a carrier wave like a detuned signal.', { id: 'frequency_modulation', keywords: ['fm', 'signal', 'wave'] }),
      fx('Scanline Refraction', 'distortion', 'refraction', 'Shift each scanline by a refracting wave for a broken-signal look.', { keywords: ['scanline', 'signal'], searchAliases: [alias('Refraction', ['refract'], 'refraction')] }),
      fx('Sonification', 'sonification', undefined, 'Process the image as audio with echo, phaser, and other sound effects.', { keywords: ['audio', 'sound', 'databend'] }),
      fx('FFT EQ', 'fft_eq', undefined, 'Boost or cut spatial frequency bands of the image like an equaliser.', { keywords: ['frequency', 'fourier', 'equaliser'] }),
      fx('Spectral Barcode', 'data_corruption', 'spectral_barcode', 'Collapse the image into barcode-like spectral stripes.', { keywords: ['barcode', 'stripes'] }),
      fx('Slit-Scan', 'slit_scan', undefined, 'Stretch the image through a moving slit for streaked time-smear shapes.', { keywords: ['slit', 'stretch'] }),
      fx('Data Mosh', 'data_corruption', 'data_mosh', 'Smear blocks of the image like a corrupted video stream.', { keywords: ['mosh', 'codec'] }),
      modes('Byte & Color Damage', 'Corrupt the image bytes, bit planes, and colour channels in controlled ways.', [
        fx('Bit Crush', 'data_corruption', 'bit_crush', 'Cut the bit depth of each channel for harsh banding.', { keywords: ['bits', 'banding'] }),
        fx('Glitch Blocks', 'data_corruption', 'glitch_blocks', 'Displace random blocks of the image like a decoding error.', { keywords: ['blocks', 'offset'] }),
        fx('Compression', 'data_corruption', 'compression', 'Exaggerate block-compression artefacts like an over-compressed JPEG.', { keywords: ['jpeg', 'artefacts'] }),
        fx('Chroma Crush', 'data_corruption', 'chroma_crush', 'Crush the colour resolution while keeping the brightness detail.', { keywords: ['chroma', 'subsampling'] }),
        fx('Bit-Plane Slicer', 'data_corruption', 'bit_plane', 'Show, clear, or invert single bit planes of the image.', { keywords: ['bits', 'planes'] }),
        fx('Byte Stride', 'data_corruption', 'byte_stride', 'Misread the image with a wrong row stride for skewed, sheared bytes.', { keywords: ['stride', 'skew'] }),
        fx('Posterize Glitch', 'data_corruption', 'posterize_glitch', 'Posterise the image with shifting, glitching level bands.', { keywords: ['posterize', 'bands'] }),
        fx('Sample & Hold', 'data_corruption', 'sample_hold', 'Hold sampled pixel values across runs for stepped, blocky streaks.', { keywords: ['sample', 'hold'] }),
        fx('DC Block Shift', 'data_corruption', 'dc_block_shift', 'Shift the average tone of blocks like a damaged codec.', { keywords: ['blocks', 'codec'] }),
        fx('Teletext', 'data_corruption', 'teletext', 'Render the image in the chunky mosaic graphics of teletext.', { keywords: ['retro', 'mosaic'] }),
        fx('Wavelet Smear', 'data_corruption', 'wavelet_smear', 'Smear the wavelet bands of the image for soft, layered corruption.', { keywords: ['wavelet', 'smear'] }),
        hidden('Spectral Block Sort', 'data_corruption', 'block_sort'),
      ], ['bytes', 'bits', 'corruption']),
      modes('Channel Drift', 'Shift, swap, and desynchronise the colour channels.', [
        fx('RGB Shift', 'data_corruption', 'rgb_shift', 'Offset the red, green, and blue channels from each other.', { keywords: ['rgb', 'split', 'offset'] }),
        fx('Channel Swap', 'data_corruption', 'channel_swap', 'Swap the colour channels for false-colour results.', { keywords: ['channels', 'false colour'] }),
        fx('HSV Desync', 'data_corruption', 'hsv_desync', 'Offset hue, saturation, and value against each other.', { keywords: ['hue', 'offset'] }),
      ], ['channels', 'rgb']),
      fx('Scan Tear', 'data_corruption', 'broken_scan', 'Tear scanlines sideways like a losing video sync.', { keywords: ['scanline', 'sync', 'tear'] }),
      fx('Recursive Feedback', 'data_corruption', 'recursive_feedback', 'Feed the image back into itself with scale and rotation for tunnel echoes.', { keywords: ['feedback', 'tunnel'] }),
    ],
  },
  {
    id: 'particle',
    label: 'Particle',
    description: 'Deterministic GPU particle renderers for scattering pixels, field-driven grains, cymatic sand, stipple maps, and emitters.',
    keywords: ['particles', 'grains'],
    entries: [
      fx('Scatter', 'particle', 'scatter', 'Scatter the image pixels as particles that drift away from their places.', { keywords: ['disperse', 'dust'] }),
      fx('Field', 'particle', 'field', 'Drive grains of the image through force fields.', {
        keywords: ['force', 'grains'],
        searchAliases: [alias('Sand'), alias('Quantum'), alias('Flow'), alias('Embers'), alias('Dust'), alias('Magnetic Filings'), alias('Faraday Liquid')],
      }),
      fx('Cymatic Sand', 'particle', 'cymatic_sand', 'Gather sand particles into the nodal patterns of a vibrating plate.', { keywords: ['cymatics', 'chladni'] }),
      fx('Stipple Fields', 'particle', 'stipple_fields', 'Place particles as stipple dots that follow the tones of the image.', {
        keywords: ['stipple', 'dots'],
        searchAliases: [alias('Quantum Fields'), alias('Water Map'), alias('Topographic Noise')],
      }),
      fx('Emitters', 'particle', 'emitters', 'Emit streams of particles from points on the canvas.', { keywords: ['emit', 'sparks'] }),
    ],
  },
  {
    id: 'temporal',
    label: 'Temporal',
    description: 'Animation-only effects that use previous frames and history buffers for echoes, trails, feedback, smears, and persistence.',
    keywords: ['time', 'frames', 'animation'],
    animationOnly: true,
    entries: [
      modes('Frame-to-frame', 'Blend each frame with earlier frames for trails, echoes, and feedback.', [
        temporal('Temporal Motion Trails', 'temporal_motion_trails', 'Leave fading trails behind everything that moves between frames.', {
          searchAliases: [alias('Motion Trails', ['trails'])],
          modeItems: [{ type: 'surface', subEffectKey: 'temporal_motion_trails' }],
        }),
        temporal('Frame Mosh', 'temporal_data_mosh', 'Carry motion from frame to frame without refreshing pixels, like a broken codec.', {
          searchAliases: [alias('Temporal Data Mosh'), alias('Data Mosh')],
        }),
        temporal('Difference', 'temporal_difference', 'Show only what changed since the previous frame.'),
        temporal('Feedback Warp', 'temporal_feedback_warp', 'Feed each frame back with a warp for swirling video feedback.'),
        temporal('RGB Delay', 'temporal_rgb_delay', 'Delay the colour channels by different numbers of frames.'),
        temporal('Pixel Smear', 'temporal_pixel_smear', 'Smear pixels across frames where the picture changes.'),
        temporal('Pixel Sort', 'temporal_pixel_sort', 'Sort pixels over time so moving areas streak into bands.'),
        temporal('Freeze/Holdout', 'temporal_freeze_holdout', 'Freeze chosen areas while the rest of the frame keeps moving.'),
        temporal('Slit Scan', 'temporal_slit_scan', 'Build each frame from slits taken at different moments in time.'),
        temporal('Long Exposure', 'temporal_long_exposure', 'Accumulate frames like a long camera exposure.'),
        temporal('Frame Echo', 'temporal_frame_echo', 'Layer fading copies of earlier frames over the current one.'),
        temporal('Time Shear', 'temporal_time_shear', 'Offset time across the frame so one side lags behind the other.'),
        temporal('Phosphor Persistence', 'temporal_phosphor_persistence', 'Let bright pixels fade slowly like phosphor on an old screen.'),
      ], ['time', 'frames', 'trails']),
    ],
  },
];
