// The devserver as a child process for the client tests: port 0, a scratch data directory,
// two logins (demo with an empty password, sa with a throw-away password that reaches the
// server through an environment variable of the child only), and stop / kill -9 / restart
// on the same data directory.
import { spawn, execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdtempSync, rmSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const executable = process.env.KORVANE_DEVSERVER;
if (!executable)
  throw new Error('KORVANE_DEVSERVER must name the korvane-devserver executable (ctest sets it)');

const passwordVariable = 'KORVANE_TEST_SA_PASSWORD';

export class DevServer {
  // extraArgs: more command-line options, e.g. ['--delay-ms', '2500'].
  constructor({ extraArgs = [] } = {}) {
    this.root = mkdtempSync(path.join(tmpdir(), 'korvane-clients-'));
    this.dataDir = path.join(this.root, 'data');
    this.filesDir = path.join(this.root, 'files');
    mkdirSync(this.filesDir);
    this.extraArgs = extraArgs;
    this.saPassword = 'Pw-' + randomBytes(6).toString('hex');
    this.child = null;
    this.port = 0;
    this.stderr = '';
  }

  static async start(options) {
    const server = new DevServer(options);
    await server.launch();
    return server;
  }

  async launch() {
    const args = ['--port', '0', '--data-dir', this.dataDir, '--login', 'demo',
      '--login', `sa:${passwordVariable}`, ...this.extraArgs];
    const child = spawn(executable, args, {
      env: { ...process.env, [passwordVariable]: this.saPassword },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    this.child = child;
    this.exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
    child.stderr.setEncoding('utf8');
    child.stderr.on('data', (text) => { this.stderr += text; });
    child.stdout.setEncoding('utf8');
    // The first stdout line says where it listens: "korvane-devserver listening on 127.0.0.1:PORT".
    this.port = await new Promise((resolve, reject) => {
      let pending = '';
      const onData = (text) => {
        pending += text;
        const newline = pending.indexOf('\n');
        if (newline < 0)
          return;
        child.stdout.off('data', onData);
        child.stdout.resume(); // keep draining: --log-batches would otherwise block the server
        const match = /listening on .*:(\d+)$/.exec(pending.slice(0, newline).trim());
        if (match)
          resolve(Number(match[1]));
        else
          reject(new Error(`unexpected first line from the devserver: ${pending.slice(0, newline)}`));
      };
      child.stdout.on('data', onData);
      child.once('exit', (code) => reject(new Error(`devserver exited (${code}) before listening: ${this.stderr}`)));
    });
  }

  // SIGTERM, as a service manager stops it.
  async stop() {
    if (!this.child)
      return;
    this.child.kill('SIGTERM');
    await this.exited;
    this.child = null;
  }

  // SIGKILL: no chance to close anything.
  async kill9() {
    if (!this.child)
      return;
    this.child.kill('SIGKILL');
    await this.exited;
    this.child = null;
  }

  // A new process on the same data directory (and a new port).
  async restart() {
    await this.stop();
    await this.launch();
  }

  // Writes NAME.mdf and NAME_log.ldf (the devserver's own format) into dir; returns both paths.
  createFiles(name, dir = this.filesDir) {
    execFileSync(executable, ['create-files', name, dir]);
    return { data: path.join(dir, `${name}.mdf`), log: path.join(dir, `${name}_log.ldf`) };
  }

  async dispose() {
    await this.stop();
    rmSync(this.root, { recursive: true, force: true });
  }
}
