// Prints what postal-mime shows of each mail file named on the command line, one line per
// item: "text <hex of the UTF-8 text>" and, per attachment, "file <hex of the UTF-8 file
// name> <MIME type> <hex of the bytes>", each mail ending in "end". postal-mime is loaded
// from the folder in NODE_PREFIX (its node_modules), where the build installs it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const PostalMime = createRequire(resolve(process.env.NODE_PREFIX, 'package.json'))('postal-mime');
const hex = (bytes) => Buffer.from(bytes).toString('hex');

const lines = [];
for (const path of process.argv.slice(2)) {
  const mail = await PostalMime.parse(readFileSync(path));
  lines.push(`text ${hex(Buffer.from(mail.text ?? '', 'utf8'))}`);
  for (const a of mail.attachments) {
    const content = typeof a.content === 'string' ? Buffer.from(a.content) : new Uint8Array(a.content);
    lines.push(`file ${hex(Buffer.from(a.filename ?? '', 'utf8'))} ${a.mimeType} ${hex(content)}`);
  }
  lines.push('end');
}
process.stdout.write(lines.join('\n') + '\n');
