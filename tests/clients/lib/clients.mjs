// The three clients behind one small interface, so every case runs against each of them:
//
//   const c = await connect(client, { port, user, password, tdsVersion });
//   c.ok / c.messages            the login worked; what the client showed while logging in
//   const r = await c.run(sql)   r.messages: [{ number, severity, state, text, shown, ... }]
//                                r.sets: [{ columns: [...], rows: [[...]] }], r.failed
//   await c.close()
//
// Each adapter reads what its client shows a person and nothing else: tsql's printed output,
// the ODBC diagnostic records (through odbc_probe), tedious' events. Fields a client does not
// show are left undefined (FreeTDS ODBC shows no message state, see odbc_probe.cpp).
import { spawn } from 'node:child_process';

export const allClients = ['tsql', 'odbc', 'tedious'];

// KORVANE_CLIENT (set per ctest test) picks one client; unset runs all three.
export function selectedClients() {
  const chosen = process.env.KORVANE_CLIENT;
  return chosen ? chosen.split(',') : allClients;
}

// The TDS versions each client can be asked for, in its own spelling.
export const tdsVersions = {
  tsql: ['7.1', '7.2', '7.3', '7.4'],
  odbc: ['7.1', '7.2', '7.3', '7.4'],
  tedious: ['7_1', '7_2', '7_3_A', '7_3_B', '7_4'],
};

export async function connect(client, options) {
  const o = { user: 'demo', password: '', tdsVersion: client === 'tedious' ? '7_4' : '7.4', ...options };
  switch (client) {
    case 'tsql': return TsqlSession.open(o);
    case 'odbc': return OdbcSession.open(o);
    case 'tedious': return TediousSession.open(o);
    default: throw new Error(`unknown client ${client}`);
  }
}

// Line-at-a-time reading of a child's output.
class Lines {
  constructor(stream) {
    this.buffer = '';
    this.waiters = [];
    this.closed = false;
    stream.setEncoding('utf8');
    stream.on('data', (text) => { this.buffer += text; this.wake(); });
    stream.on('end', () => { this.closed = true; this.wake(); });
  }

  wake() {
    for (const w of this.waiters.splice(0)) w();
  }

  // Resolves with the text up to and including the first match of `until` (a RegExp), or
  // with everything left (and null match) when the stream ends first.
  async readUntil(until) {
    for (;;) {
      const m = until.exec(this.buffer);
      if (m) {
        const text = this.buffer.slice(0, m.index + m[0].length);
        this.buffer = this.buffer.slice(m.index + m[0].length);
        return { text, matched: true };
      }
      if (this.closed) {
        const text = this.buffer;
        this.buffer = '';
        return { text, matched: false };
      }
      await new Promise((resolve) => this.waiters.push(resolve));
    }
  }
}

// ---- tsql -------------------------------------------------------------------------------

// tsql prints messages on stderr and rows on stdout; both go to one pipe, unbuffered, so
// they keep their order. Each batch is one line plus "go"; tsql's "1> " prompt ends it.
class TsqlSession {
  static async open(o) {
    const s = new TsqlSession();
    // tsql takes the password only with -P; these are throw-away test passwords.
    s.child = spawn('sh', ['-c', 'exec stdbuf -o0 -e0 tsql -H 127.0.0.1 -p "$KT_PORT" -U "$KT_USER" -P "$KT_PW" 2>&1'], {
      env: {
        ...process.env, LANG: 'C.UTF-8', LC_ALL: 'C.UTF-8', TDSVER: o.tdsVersion,
        KT_PORT: String(o.port), KT_USER: o.user, KT_PW: o.password,
      },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    s.exited = new Promise((resolve) => s.child.once('exit', (code) => resolve(code)));
    s.out = new Lines(s.child.stdout);
    const { text, matched } = await s.out.readUntil(/(^|\n|\r)1> /);
    s.ok = matched;
    s.messages = parseTsql(text).messages;
    s.transcript = text;
    if (!s.ok) await s.exited;
    return s;
  }

  async run(sql) {
    if (sql.includes('\n')) throw new Error('tsql batches here are one line');
    this.child.stdin.write(`${sql}\ngo\n`);
    const { text } = await this.out.readUntil(/2> (?:[^]*?[\n\r])?1> /);
    const body = text.replace(/^[^]*?2> /, '').replace(/1> $/, '');
    return { ...parseTsql(body), transcript: body };
  }

  async close() {
    this.child.stdin.end('quit\n');
    await this.exited;
  }
}

// Parses tsql's printed output:
//   Msg 15010 (severity 16, state 1) from SERVER, Procedure sp_detach_db Line 1:
//   <TAB>"text"
//   name<TAB>FileName           (header, then rows, tab-separated)
//   (4 rows affected)
//   (return status = 1)
export function parseTsql(output) {
  const lines = output.replace(/\r/g, '').split('\n');
  const messages = [];
  const sets = [];
  let current = null;
  let returnStatus;
  for (let i = 0; i < lines.length; ++i) {
    const line = lines[i];
    const msg = /^Msg (\d+) \(severity (\d+), state (\d+)\) from (\S+?)(?:, Procedure (\S+))? Line (\d+):$/.exec(line);
    if (msg) {
      const shown = (lines[++i] ?? '').replace(/^\t"/, '').replace(/"$/, '');
      messages.push({
        number: Number(msg[1]), severity: Number(msg[2]), state: Number(msg[3]), server: msg[4],
        proc: msg[5] ?? '', line: Number(msg[6]), text: shown, shown,
      });
      continue;
    }
    // Client-side errors (connection failures) look like "Error 20002 (severity 9):".
    const clientError = /^Error (\d+) \(severity (\d+)\):$/.exec(line);
    if (clientError) {
      const shown = (lines[++i] ?? '').replace(/^\t/, '');
      messages.push({ number: Number(clientError[1]), severity: Number(clientError[2]), text: shown, shown, client: true });
      continue;
    }
    const status = /^\(return status = (-?\d+)\)$/.exec(line);
    if (status) {
      returnStatus = Number(status[1]);
      continue;
    }
    if (/^\(\d+ rows? affected\)$/.test(line)) {
      current = null;
      continue;
    }
    if (i === lines.length - 1 && line === '')
      break;
    if (/^(locale is|locale charset is|using default charset|There was a problem connecting)/.test(line))
      continue;
    if (!current) {
      current = { columns: line.split('\t'), rows: [] };
      sets.push(current);
    } else {
      current.rows.push(line.split('\t'));
    }
  }
  return { messages, sets, returnStatus, failed: messages.some((m) => m.severity > 10) };
}

// ---- FreeTDS ODBC through odbc_probe ------------------------------------------------------

const odbcPrefix = '[FreeTDS][SQL Server]';

function fromDiag(d) {
  return {
    number: d.native,
    // FreeTDS reports the severity in SQL_DIAG_SS_MSGSTATE (absent when it is 0); the
    // message state itself is not shown by this client.
    severity: d.msgstate ?? (d.sqlstate === '01000' ? 0 : undefined),
    state: undefined,
    sqlstate: d.sqlstate,
    line: d.line,
    text: d.text.startsWith(odbcPrefix) ? d.text.slice(odbcPrefix.length) : d.text,
    shown: d.text,
  };
}

class OdbcSession {
  static async open(o) {
    const probe = process.env.KORVANE_ODBC_PROBE;
    if (!probe) throw new Error('KORVANE_ODBC_PROBE must name the odbc_probe executable (ctest sets it)');
    const s = new OdbcSession();
    s.child = spawn(probe, [String(o.port), o.tdsVersion, o.user], {
      env: { ...process.env, KORVANE_PROBE_PASSWORD: o.password, ...(o.database ? { KORVANE_PROBE_DATABASE: o.database } : {}) },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    s.exited = new Promise((resolve) => s.child.once('exit', (code) => resolve(code)));
    s.out = new Lines(s.child.stdout);
    const first = JSON.parse(await s.line());
    s.ok = first.connect === 'SQL_SUCCESS' || first.connect === 'SQL_SUCCESS_WITH_INFO';
    s.messages = first.diag.map(fromDiag);
    if (!s.ok) await s.exited;
    return s;
  }

  async line() {
    const { text, matched } = await this.out.readUntil(/\n/);
    if (!matched) throw new Error(`odbc_probe ended early: ${text}`);
    return text.trim();
  }

  // SQL_ATTR_QUERY_TIMEOUT for the batches that follow.
  async setQueryTimeout(seconds) {
    this.child.stdin.write(`!timeout ${seconds}\n`);
    await this.line();
  }

  // One probe command (!prepared, !autocommit, !commit, !rollback); its JSON answer.
  async command(line) {
    this.child.stdin.write(`${line}\n`);
    return JSON.parse(await this.line());
  }

  async run(sql) {
    if (sql.includes('\n')) throw new Error('odbc_probe batches are one line');
    this.child.stdin.write(`${sql}\n`);
    const r = JSON.parse(await this.line());
    return { messages: r.diag.map(fromDiag), sets: r.results, failed: r.failed, rc: r.rc };
  }

  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

// ---- tedious ------------------------------------------------------------------------------

let tediousModule;
// The reason a tier cannot run on this machine (tedious not installed, no tcpdump, not root),
// given to node:test as `skip` so CTest reports the test as skipped, not passed. When
// KORVANE_REQUIRE_ALL_TIERS=1 (a machine bootstrap prepared), nothing is skipped: the tier
// runs and fails where its tool is missing.
export function missingTier(reason) {
  if (!reason) return false;
  return process.env.KORVANE_REQUIRE_ALL_TIERS === '1' ? false : reason;
}

export async function tediousMissing(client) {
  return missingTier(client === 'tedious' && !(await tediousAvailable()) && 'tedious is not installed (npm ci)');
}

export function tedious() {
  return tediousModule;
}

export async function tediousAvailable() {
  try {
    tediousModule ??= await import('tedious');
    return true;
  } catch {
    return false;
  }
}

function fromTedious(m) {
  return { number: m.number, severity: m.class, state: m.state, proc: m.procName, line: m.lineNumber, text: m.message, shown: m.message };
}

class TediousSession {
  static async open(o) {
    await tediousAvailable();
    const { Connection } = tediousModule;
    const s = new TediousSession();
    s.messages = [];
    s.connection = new Connection({
      server: '127.0.0.1',
      authentication: { type: 'default', options: { userName: o.user, password: o.password } },
      options: {
        port: o.port, encrypt: false, trustServerCertificate: true, tdsVersion: o.tdsVersion,
        requestTimeout: o.requestTimeout ?? 0, connectTimeout: 30000,
        ...(o.database ? { database: o.database } : {}),
      },
    });
    s.sink = s.messages;
    s.connection.on('infoMessage', (m) => s.sink.push(fromTedious(m)));
    s.connection.on('errorMessage', (m) => s.sink.push(fromTedious(m)));
    s.connection.on('error', (e) => { s.lastError = e; });
    s.connection.on('end', () => { s.ended = true; });
    await new Promise((resolve) => s.connection.connect((err) => {
      s.ok = !err;
      s.error = err;
      resolve();
    }));
    return s;
  }

  // timeout: this request's own time-out in ms (0: none), else the connection's requestTimeout.
  run(sql, { timeout } = {}) {
    const { Request } = tediousModule;
    const result = { messages: [], sets: [], failed: false };
    this.sink = result.messages;
    return new Promise((resolve) => {
      const request = new Request(sql, (err) => {
        result.failed = !!err;
        result.error = err;
        this.sink = this.messages;
        resolve(result);
      });
      let current = null;
      request.on('columnMetadata', (columns) => {
        current = { columns: columns.map((c) => c.colName), rows: [] };
        result.sets.push(current);
      });
      request.on('row', (columns) => current.rows.push(columns.map((c) => c.value)));
      request.on('returnStatus', (value) => { result.returnStatus = value; });
      if (timeout !== undefined) request.setTimeout(timeout);
      this.connection.execSqlBatch(request);
    });
  }

  async close() {
    if (this.ended) return;
    await new Promise((resolve) => {
      this.connection.once('end', resolve);
      this.connection.close();
    });
  }
}
