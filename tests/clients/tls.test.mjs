// TLS inside PRELOGIN, against each client, with a capture of the loopback traffic.
//
// With a certificate the devserver answers FreeTDS's default (ENCRYPTION OFF) with OFF: the
// login travels in TLS and the session after it in plain text, as SQL Server does by default.
// tedious' encrypt:true asks for ON: the whole session travels in TLS, its certificate checked
// against the test's CA. With --force-encryption every client that stays is wholly in TLS.
//
// The capture (tcpdump on lo, the test's own port; needs root) shows that neither the password
// nor its LOGIN7 form (each byte's nibbles swapped, then XOR 0xA5 [MS-TDS 2.2.6.4]) crosses the
// wire once TLS is on; the same search over a plain session finds it, so the search is sound.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { DevServer } from './lib/devserver.mjs';
import { connect, missingTier, selectedClients, tediousMissing } from './lib/clients.mjs';

const work = mkdtempSync(path.join(tmpdir(), 'korvane-tls-'));
const cert = path.join(work, 'cert.pem');
const key = path.join(work, 'key.pem');
const otherCert = path.join(work, 'other-cert.pem');
let certificateProblem = false;
try {
  for (const [c, k] of [[cert, key], [otherCert, path.join(work, 'other-key.pem')]]) {
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', k, '-out', c], { stdio: 'ignore' });
  }
} catch (e) {
  certificateProblem = `the openssl tool could not make a certificate: ${e.message}`;
}
process.on('exit', () => rmSync(work, { recursive: true, force: true }));

const tlsArgs = ['--tls-cert', cert, '--tls-key', key];

function hasTcpdump() {
  try {
    execFileSync('sh', ['-c', 'command -v tcpdump'], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
}
const captureProblem = missingTier(process.getuid?.() !== 0 ? 'capturing on lo needs root'
  : !hasTcpdump() ? 'tcpdump is not installed (scripts/bootstrap installs it)' : false);

let captures = 0;
// Everything that crosses port `port` on lo while fn runs, as one buffer of pcap bytes.
async function capture(port, fn) {
  const file = path.join(work, `capture-${++captures}.pcap`);
  const child = spawn('tcpdump', ['-i', 'lo', '--immediate-mode', '-U', '-n', '-s', '0', '-w', file, `tcp port ${port}`],
    { stdio: ['ignore', 'ignore', 'pipe'] });
  const exited = new Promise((resolve) => child.once('exit', resolve));
  let stderr = '';
  await new Promise((resolve, reject) => {
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => {
      stderr += text;
      if (/listening on/.test(stderr)) resolve();
    });
    child.once('exit', (code) => reject(new Error(`tcpdump ended (${code}): ${stderr}`)));
  });
  try {
    await fn();
  } finally {
    // Loopback delivery is immediate (and tcpdump reads in immediate mode); the pause only lets
    // it write the last frames before it is told to stop.
    await new Promise((resolve) => setTimeout(resolve, 300));
    child.kill('SIGINT');
    await exited;
  }
  return readFileSync(file);
}

// The forms a password could take on the wire.
function passwordForms(password) {
  const ucs2 = Buffer.from(password, 'utf16le');
  const obfuscated = Buffer.from(ucs2.map((b) => (((b << 4) & 0xf0) | (b >> 4)) ^ 0xa5));
  return { ucs2, obfuscated, utf8: Buffer.from(password, 'utf8') };
}

// The server's certificate as it travels in the TLS 1.2 handshake (DER, in the clear): finding
// it shows the capture holds this session's handshake.
function certificateDer() {
  const pem = readFileSync(cert, 'utf8');
  return Buffer.from(pem.replace(/-----[A-Z ]+-----/g, '').replace(/\s+/g, ''), 'base64');
}

function assertHidden(wire, password, where) {
  assert.notEqual(wire.indexOf(certificateDer()), -1, `${where}: the capture holds no TLS handshake`);
  for (const [form, bytes] of Object.entries(passwordForms(password)))
    assert.equal(wire.indexOf(bytes), -1, `${where}: the password crossed the wire (${form})`);
}

const utf16 = (text) => Buffer.from(text, 'utf16le');

// tedious with encryption asked for: the shared adapter keeps encrypt:false for plain sessions.
let tedious;
async function tediousTls(port, password, tlsOptions) {
  tedious ??= await import('tedious');
  const connection = new tedious.Connection({
    server: '127.0.0.1',
    authentication: { type: 'default', options: { userName: 'sa', password } },
    options: { port, encrypt: true, tdsVersion: '7_4', connectTimeout: 30000, ...tlsOptions },
  });
  connection.on('error', () => {});
  const error = await new Promise((resolve) => connection.connect(resolve));
  const session = {
    ok: !error,
    error,
    async run(sql) {
      return new Promise((resolve, reject) => {
        const rows = [];
        const request = new tedious.Request(sql, (err) => (err ? reject(err) : resolve(rows)));
        request.on('row', (columns) => rows.push(columns.map((c) => c.value)));
        connection.execSqlBatch(request);
      });
    },
    async close() {
      if (error) return;
      await new Promise((resolve) => {
        connection.once('end', resolve);
        connection.close();
      });
    },
  };
  return session;
}

// Connects as sa the way this client encrypts: tsql and FreeTDS ODBC with their defaults,
// tedious with encrypt:true and the test's CA (the certificate is checked).
async function connectAsUsual(client, server) {
  if (client === 'tedious')
    return tediousTls(server.port, server.saPassword, { trustServerCertificate: false, cryptoCredentialsDetails: { ca: readFileSync(cert) } });
  return connect(client, { port: server.port, user: 'sa', password: server.saPassword });
}

async function firstValue(session, sql) {
  const r = await session.run(sql);
  return Array.isArray(r) ? r[0]?.[0] : r.sets[0]?.rows[0]?.[0];
}

for (const client of selectedClients()) {
  const skip = missingTier(certificateProblem) || (await tediousMissing(client));
  describe(`${client}: TLS`, { skip }, () => {
    describe('server with a certificate', () => {
      let server;
      before(async () => { server = await DevServer.start({ extraArgs: tlsArgs }); });
      after(async () => { await server?.dispose(); });

      test('logs in and works', async () => {
        const c = await connectAsUsual(client, server);
        assert.equal(c.ok, true, JSON.stringify(c.messages ?? c.error?.message));
        assert.equal(await firstValue(c, 'select db_name()'), 'master');
        await c.close();
      });

      test('a wrong password is still refused', async () => {
        const c = client === 'tedious'
          ? await tediousTls(server.port, 'not-' + server.saPassword, { trustServerCertificate: false, cryptoCredentialsDetails: { ca: readFileSync(cert) } })
          : await connect(client, { port: server.port, user: 'sa', password: 'not-' + server.saPassword });
        assert.equal(c.ok, false);
        if (client === 'tedious') assert.equal(c.error.message, "Login failed for user 'sa'.");
        else assert.equal(c.messages.find((m) => !m.client)?.number, 18456, JSON.stringify(c.messages));
      });

      test('the capture holds no form of the password', { skip: captureProblem }, async () => {
        const marker = `after-login-${client}`;
        const wire = await capture(server.port, async () => {
          const c = await connectAsUsual(client, server);
          assert.equal(c.ok, true);
          assert.equal(await firstValue(c, `select '${marker}'`), marker);
          await c.close();
        });
        assertHidden(wire, server.saPassword, client);
        // FreeTDS asked for the login only, so the batch after it is plain; tedious asked for all.
        assert.equal(wire.indexOf(utf16(marker)) >= 0, client !== 'tedious', 'where the session went plain');
      });

      if (client === 'tedious') {
        test('the certificate is checked: an unknown CA is refused', async () => {
          const c = await tediousTls(server.port, server.saPassword, { trustServerCertificate: false, cryptoCredentialsDetails: { ca: readFileSync(otherCert) } });
          assert.equal(c.ok, false);
          assert.equal(c.error.code, 'ESOCKET', c.error.message);
        });
      }
    });

    describe('server forcing encryption', () => {
      let server;
      before(async () => { server = await DevServer.start({ extraArgs: [...tlsArgs, '--force-encryption'] }); });
      after(async () => { await server?.dispose(); });

      test('the whole session is encrypted', { skip: captureProblem }, async () => {
        const marker = `forced-${client}`;
        const wire = await capture(server.port, async () => {
          const c = await connectAsUsual(client, server);
          assert.equal(c.ok, true, JSON.stringify(c.messages ?? c.error?.message));
          assert.equal(await firstValue(c, `select '${marker}'`), marker);
          await c.close();
        });
        assertHidden(wire, server.saPassword, client);
        assert.equal(wire.indexOf(utf16(marker)), -1, 'the batch crossed the wire in plain text');
      });

      if (client === 'tedious') {
        test('a client that will not encrypt is told so', async () => {
          const c = await connect('tedious', { port: server.port, user: 'sa', password: server.saPassword });
          assert.equal(c.ok, false);
          assert.equal(c.error.message, "Server requires encryption, set 'encrypt' config option to true.");
        });
      }
    });

    describe('server without a certificate', () => {
      let server;
      before(async () => { server = await DevServer.start(); });
      after(async () => { await server?.dispose(); });

      test('the capture does show the password form: the search finds what is there', { skip: captureProblem }, async () => {
        const wire = await capture(server.port, async () => {
          const c = await connect(client, { port: server.port, user: 'sa', password: server.saPassword });
          assert.equal(c.ok, true);
          await c.close();
        });
        assert.notEqual(wire.indexOf(passwordForms(server.saPassword).obfuscated), -1);
      });
    });
  });
}
