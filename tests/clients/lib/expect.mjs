// Assertions on what a client showed, field by field, as that client shows it.
import assert from 'node:assert/strict';

// FreeTDS ODBC's SQLSTATE for server messages: its own table for a few numbers, else 42000
// for errors and 01000 for information.
const odbcStates = { 208: '42S02', 2812: '42000', 102: '42000', 103: '42000', 911: '08004', 3902: '25000' };

export function odbcSqlState(number, severity) {
  if (severity <= 10) return '01000';
  return odbcStates[number] ?? '42000';
}

// tsql does not print "Changed database context" and "Changed language setting".
const hidden = { tsql: new Set([5701, 5703]) };

// expected: [{ number, severity, state, text }] in order, as the server sends them; the ones
// the client hides are dropped here. Checks every field the client shows.
export function assertMessages(client, actual, expectedSent, where = '') {
  const expected = expectedSent.filter((e) => !hidden[client]?.has(e.number));
  const summary = (list) => list.map((m) => `${m.number}/${m.severity}/${m.state}: ${m.text}`).join('\n');
  assert.equal(actual.length, expected.length, `${where}\nshown:\n${summary(actual)}\nexpected:\n${summary(expected)}`);
  expected.forEach((e, i) => {
    const a = actual[i];
    const label = `${where} message ${i + 1} (${e.number})`;
    assert.equal(a.number, e.number, label);
    assert.equal(a.text, e.text, label);
    if (client === 'odbc') {
      // Severity arrives in SQL_DIAG_SS_MSGSTATE; the state is not shown at all.
      assert.equal(a.severity, e.severity, `${label}: severity`);
      assert.equal(a.shown, `[FreeTDS][SQL Server]${e.text}`, label);
      assert.equal(a.sqlstate, odbcSqlState(e.number, e.severity), `${label}: SQLSTATE`);
    } else {
      assert.equal(a.severity, e.severity, `${label}: severity`);
      assert.equal(a.state, e.state, `${label}: state`);
    }
    if (e.proc !== undefined && a.proc !== undefined)
      assert.equal(a.proc, e.proc, `${label}: procedure`);
  });
}

// A batch that failed: its messages, and the failure as the client reports it.
export function assertFails(client, result, expected, where = '') {
  assertMessages(client, result.messages, expected, where);
  assert.equal(result.failed, true, `${where}: the client should report a failure`);
  if (client === 'odbc') assert.equal(result.rc, 'SQL_ERROR', where);
  if (client === 'tedious') {
    // One error comes as a RequestError, several as an AggregateError of them.
    const errors = result.error?.errors ?? [result.error];
    assert.deepEqual(errors.map((e) => e?.number), expected.filter((e) => e.severity > 10).map((e) => e.number), where);
  }
}

// A batch that worked without a word (informational messages allowed when listed).
export function assertSucceeds(client, result, expectedInfo = [], where = '') {
  assertMessages(client, result.messages, expectedInfo, where);
  assert.equal(result.failed, false, where);
}

// The names in the first result set's first column.
export function names(result) {
  assert.ok(result.sets.length >= 1, 'a result set');
  return result.sets[0].rows.map((r) => r[0]);
}
