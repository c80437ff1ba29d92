// Packs PNG files into one .ico: an ICONDIR header, one ICONDIRENTRY per image and the PNG data
// stored as it is. Windows (Vista and later) and browsers read PNG entries at every size, so the
// same file serves as the page's favicon and as the Windows program's icon resource.
//
//   node scripts/ico_pack.mjs OUT.ico A.png B.png ...   (smallest first, each square, at most 256 px)
import { readFileSync, writeFileSync, renameSync } from 'node:fs';

const PNG_SIGNATURE = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);

function fail(message) {
  console.error(`ico_pack: ${message}`);
  process.exit(1);
}

// Width, height and bit depth come from the IHDR chunk, which a valid PNG has first.
function pngHeader(path, data) {
  if (data.length < 33 || !data.subarray(0, 8).equals(PNG_SIGNATURE) ||
      data.toString('latin1', 12, 16) !== 'IHDR') {
    fail(`${path} is not a PNG file`);
  }
  return { width: data.readUInt32BE(16), height: data.readUInt32BE(20),
           bitDepth: data[24], colourType: data[25] };
}

const [out, ...inputs] = process.argv.slice(2);
if (!out || inputs.length === 0) fail('usage: ico_pack.mjs OUT.ico A.png [B.png ...]');

const images = inputs.map((path) => {
  const data = readFileSync(path);
  const { width, height, bitDepth, colourType } = pngHeader(path, data);
  if (width !== height || width < 1 || width > 256) {
    fail(`${path} is ${width}x${height}; icon images must be square and at most 256 px`);
  }
  // Truecolour with alpha at 8 bits a channel: what the entry's bit count below says it is.
  if (bitDepth !== 8 || colourType !== 6) fail(`${path} is not 8-bit RGBA`);
  return { size: width, data };
});

const HEADER = 6;
const ENTRY = 16;
const header = Buffer.alloc(HEADER);
header.writeUInt16LE(0, 0);  // reserved
header.writeUInt16LE(1, 2);  // type 1: icon (2 would be a cursor)
header.writeUInt16LE(images.length, 4);

const entries = Buffer.alloc(ENTRY * images.length);
let offset = HEADER + entries.length;
images.forEach(({ size, data }, i) => {
  const at = i * ENTRY;
  entries.writeUInt8(size === 256 ? 0 : size, at);      // width; 0 stands for 256
  entries.writeUInt8(size === 256 ? 0 : size, at + 1);  // height
  entries.writeUInt8(0, at + 2);                        // no palette
  entries.writeUInt8(0, at + 3);                        // reserved
  entries.writeUInt16LE(1, at + 4);                     // colour planes
  entries.writeUInt16LE(32, at + 6);                    // bits per pixel
  entries.writeUInt32LE(data.length, at + 8);
  entries.writeUInt32LE(offset, at + 12);
  offset += data.length;
});

// Written beside the target and renamed, so a failed run never leaves half an icon behind.
writeFileSync(`${out}.tmp`, Buffer.concat([header, entries, ...images.map((image) => image.data)]));
renameSync(`${out}.tmp`, out);
