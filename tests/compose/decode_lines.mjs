// Decodes the LF-separated lines of a Shift_JIS file and of its ISO-2022-JP conversion
// with the WHATWG decoders and prints the lines whose texts differ, as JSON.
import { readFileSync } from 'node:fs';

function lines(path) {
  const bytes = readFileSync(path);
  const result = [];
  let start = 0;
  for (let i = 0; i < bytes.length; ++i) {
    if (bytes[i] === 0x0a) {
      result.push(bytes.subarray(start, i));
      start = i + 1;
    }
  }
  if (start < bytes.length) result.push(bytes.subarray(start));
  return result;
}

const [input, output] = [lines(process.argv[2]), lines(process.argv[3])];
const sjis = new TextDecoder('shift_jis');
const jis = new TextDecoder('iso-2022-jp');
const mismatches = [];
if (input.length !== output.length) {
  mismatches.push({ line: -1, expected: `${input.length} lines`, got: `${output.length} lines` });
}
for (let i = 0; i < Math.min(input.length, output.length); ++i) {
  const expected = sjis.decode(input[i]);
  const got = jis.decode(output[i]);
  if (expected !== got) mismatches.push({ line: i, expected, got });
}
process.stdout.write(JSON.stringify({ lines: input.length, mismatches }));
