// Reads each mail file named on the command line with postal-mime, as a mail client built
// on it would, and prints what it shows as JSON: the subject, the mailboxes of From, To, Cc
// and Reply-To, the Message-ID and the body text. postal-mime is loaded from the folder in
// NODE_PREFIX (its node_modules), where the build installs it.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { resolve } from 'node:path';

const PostalMime = createRequire(resolve(process.env.NODE_PREFIX, 'package.json'))('postal-mime');

const mailboxes = (list) =>
  (list === undefined ? [] : [].concat(list)).map((m) => [m.name ?? '', m.address ?? '']);

const results = [];
for (const path of process.argv.slice(2)) {
  const mail = await PostalMime.parse(readFileSync(path));
  results.push({
    subject: mail.subject ?? null,
    from: mailboxes(mail.from),
    to: mailboxes(mail.to),
    cc: mailboxes(mail.cc),
    replyTo: mailboxes(mail.replyTo),
    messageId: mail.messageId ?? null,
    text: mail.text ?? null,
  });
}
process.stdout.write(JSON.stringify(results));
