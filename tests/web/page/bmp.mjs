// BMP files built for the tests, and the PPM files the converter must make of them.

/**
 * An uncompressed BMP with a 40-byte header. pixel(x, y) gives [r, g, b] for 24 bits; for 8 bits,
 * index(x, y) picks from palette ([r, g, b] each). topDown stores the rows from the top.
 * headerSize, signature and the height the header declares can be set wrong on purpose.
 */
export function buildBmp({
  width,
  height,
  bits = 24,
  topDown = false,
  pixel,
  index,
  palette = [],
  headerSize = 40,
  signature = 'BM',
  declaredHeight = height,
}) {
  const stride = Math.ceil((width * bits) / 32) * 4;
  const tableBytes = bits === 8 ? palette.length * 4 : 0;
  const offset = 14 + 40 + tableBytes;
  const size = offset + stride * height;
  const bytes = new Uint8Array(size);
  const view = new DataView(bytes.buffer);
  bytes[0] = signature.charCodeAt(0);
  bytes[1] = signature.charCodeAt(1);
  view.setUint32(2, size, true);
  view.setUint32(10, offset, true);
  view.setUint32(14, headerSize, true);
  view.setInt32(18, width, true);
  view.setInt32(22, topDown ? -declaredHeight : declaredHeight, true);
  view.setUint16(26, 1, true);
  view.setUint16(28, bits, true);
  view.setUint32(34, stride * height, true);
  if (bits === 8) view.setUint32(46, palette.length, true);
  palette.forEach(([r, g, b], i) => bytes.set([b, g, r, 0], 54 + i * 4));
  for (let y = 0; y < height; y++) {
    const row = offset + (topDown ? y : height - 1 - y) * stride;
    for (let x = 0; x < width; x++) {
      if (bits === 8) {
        bytes[row + x] = index(x, y);
      } else {
        const [r, g, b] = pixel(x, y);
        bytes.set([b, g, r], row + x * 3);
      }
    }
  }
  return bytes;
}

/** The PPM (P6) of a picture whose top-left pixel is (0, 0). */
export function expectedPpm({ width, height, bits = 24, pixel, index, palette }) {
  const head = Buffer.from(`P6\n${width} ${height}\n255\n`, 'ascii');
  const body = Buffer.alloc(width * height * 3);
  let at = 0;
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const [r, g, b] = bits === 8 ? palette[index(x, y)] : pixel(x, y);
      body[at++] = r;
      body[at++] = g;
      body[at++] = b;
    }
  }
  return Buffer.concat([head, body]);
}
