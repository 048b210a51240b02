// Stand-ins for the ImageData of a browser without wide-gamut ImageData (WebKitGTK): every
// frame is labelled "srgb", whatever colour space was asked for. One ignores the option, the
// other refuses a colour space other than sRGB.
export class SrgbOnlyImageData {
  readonly colorSpace = 'srgb';
  constructor(
    readonly data: Uint8ClampedArray,
    readonly width: number,
    readonly height: number,
  ) {}
}

export class SrgbRefusingImageData extends SrgbOnlyImageData {
  constructor(data: Uint8ClampedArray, width: number, height: number, settings?: { colorSpace?: string }) {
    if (settings?.colorSpace && settings.colorSpace !== 'srgb') throw new TypeError('unsupported colour space');
    super(data, width, height);
  }
}
