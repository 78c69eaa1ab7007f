// check.js DOC.json cyclonedx|spdx: validates an SBOM and prints, one JSON
// line each, every package URL parsed back by packageurl-js, so that the
// test compares them with the package database field by field. Exit 1
// with the validator's errors when the document is refused.
'use strict';
const fs = require('fs');
const path = require('path');
const Ajv = require('ajv').default;
const addFormats = require('ajv-formats').default;
const { PackageURL } = require('packageurl-js');

const [doc, kind] = process.argv.slice(2);
const data = JSON.parse(fs.readFileSync(doc, 'utf8'));
const fail = (why) => { console.error(why); process.exit(1); };

function validateCdx() {
  const dir = path.join(path.dirname(require.resolve('@cyclonedx/cyclonedx-library/package.json')),
                        'res', 'schema');
  const load = (n) => JSON.parse(fs.readFileSync(path.join(dir, n), 'utf8'));
  // The two formats ajv-formats lacks are of fields this command never
  // writes (urls, e-mail addresses).
  const ajv = new Ajv({ strict: false, allErrors: false,
                        formats: { 'iri-reference': true, 'idn-email': true } });
  addFormats(ajv);
  for (const n of ['spdx.SNAPSHOT.schema.json', 'jsf-0.82.SNAPSHOT.schema.json',
                   'cryptography-defs.SNAPSHOT.schema.json'])
    ajv.addSchema(load(n), 'http://cyclonedx.org/schema/' + n);
  const validate = ajv.compile(load('bom-1.6.SNAPSHOT.schema.json'));
  if (!validate(data)) fail(JSON.stringify(validate.errors.slice(0, 5)));
  return (data.components || []).filter((c) => c.type === 'library');
}

// What SPDX 2.3 requires of a document and of each package.
function validateSpdx() {
  for (const k of ['spdxVersion', 'dataLicense', 'SPDXID', 'name', 'documentNamespace', 'creationInfo'])
    if (!(k in data)) fail('document without ' + k);
  if (data.spdxVersion !== 'SPDX-2.3' || data.dataLicense !== 'CC0-1.0') fail('version or licence');
  if (!data.creationInfo.created || !(data.creationInfo.creators || []).length) fail('creationInfo');
  if (!/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(data.creationInfo.created)) fail('created');
  const ids = new Set([data.SPDXID]);
  for (const p of data.packages) {
    for (const k of ['SPDXID', 'name', 'downloadLocation'])
      if (typeof p[k] !== 'string' || p[k] === '') fail('package without ' + k);
    if (!/^SPDXRef-[A-Za-z0-9.-]+$/.test(p.SPDXID)) fail('bad SPDXID ' + p.SPDXID);
    if (ids.has(p.SPDXID)) fail('SPDXID twice: ' + p.SPDXID);
    ids.add(p.SPDXID);
    if (p.filesAnalyzed !== false) fail('filesAnalyzed');
  }
  const rels = data.relationships || [];
  if (!rels.some((r) => r.spdxElementId === 'SPDXRef-DOCUMENT' && r.relationshipType === 'DESCRIBES'))
    fail('no DESCRIBES');
  for (const r of rels)
    if (!ids.has(r.spdxElementId) || !ids.has(r.relatedSpdxElement)) fail('relationship to nothing');
  return data.packages.filter((p) => p.SPDXID !== 'SPDXRef-System').map((p) => {
    const refs = (p.externalRefs || []).filter((r) => r.referenceCategory === 'PACKAGE-MANAGER');
    if (refs.length !== 1 || refs[0].referenceType !== 'purl') fail('package without its purl');
    return { name: p.name, version: p.versionInfo, purl: refs[0].referenceLocator, properties: [] };
  });
}

const pkgs = kind === 'spdx' ? validateSpdx() : validateCdx();
const out = [];
for (const c of pkgs) {
  const props = {};
  for (const p of c.properties || []) props[p.name] = p.value;
  const parse = (s) => {
    // Only the characters package-url permits, so every other
    // byte was percent-encoded.
    if (!/^[A-Za-z0-9.\-_~%:/@?=&#]+$/.test(s)) fail('purl with a character to encode: ' + s);
    const u = PackageURL.fromString(s);
    return { type: u.type, namespace: u.namespace, name: u.name, version: u.version,
             qualifiers: u.qualifiers || {} };
  };
  const rec = { name: c.name, version: c.version, purl: parse(c.purl) };
  if (props['ssinv:source_purl']) rec.source_purl = parse(props['ssinv:source_purl']);
  out.push(JSON.stringify(rec));
}
process.stdout.write(out.join('\n') + (out.length ? '\n' : ''));
