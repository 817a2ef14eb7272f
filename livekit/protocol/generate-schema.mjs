// Writes LiveKit's protobuf schema as .proto files, read from the message and enum
// types that the pinned @livekit/protocol package defines at run time (protobuf-es v1
// field lists). The output goes to the build tree only; protoc turns it into C++.
//
// Usage: node generate-schema.mjs <out-dir> <file> [<file>...]
//   <file> is a schema file name such as livekit_rtc.proto; the files it depends on
//   are written as well.
import { proto3 } from '@bufbuild/protobuf';
import { mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [outDir, ...roots] = process.argv.slice(2);
if (!outDir || roots.length === 0) {
    console.error('usage: generate-schema.mjs <out-dir> <file.proto>...');
    process.exit(2);
}

const require = createRequire(import.meta.url);
// The package exports only its bundle; its per-file modules sit beside it in src/gen.
const packageDir = dirname(dirname(require.resolve('@livekit/protocol')));
const genDir = join(packageDir, 'src', 'gen');

const scalarNames = {
    1: 'double', 2: 'float', 3: 'int64', 4: 'uint64', 5: 'int32', 6: 'fixed64', 7: 'fixed32',
    8: 'bool', 9: 'string', 12: 'bytes', 13: 'uint32', 15: 'sfixed32', 16: 'sfixed64',
    17: 'sint32', 18: 'sint64',
};
const wellKnownFiles = {
    'google.protobuf.Timestamp': 'google/protobuf/timestamp.proto',
    'google.protobuf.Duration': 'google/protobuf/duration.proto',
    'google.protobuf.Empty': 'google/protobuf/empty.proto',
    'google.protobuf.Struct': 'google/protobuf/struct.proto',
    'google.protobuf.Value': 'google/protobuf/struct.proto',
    'google.protobuf.ListValue': 'google/protobuf/struct.proto',
};

function enumTypeOf(value) {
    try {
        return proto3.getEnumType(value);
    } catch {
        return undefined;
    }
}

// typeName -> { kind: 'message'|'enum', type, file }
const types = new Map();
for (const entry of readdirSync(genDir)) {
    if (!entry.endsWith('_pb.js')) continue;
    const file = entry.replace(/_pb\.js$/, '.proto');
    const module = await import(pathToFileURL(join(genDir, entry)).href);
    for (const value of Object.values(module)) {
        if (typeof value === 'function' && typeof value.typeName === 'string' && value.fields) {
            types.set(value.typeName, { kind: 'message', type: value, file });
        } else if (value && typeof value === 'object') {
            const enumType = enumTypeOf(value);
            if (enumType) types.set(enumType.typeName, { kind: 'enum', type: enumType, file });
        }
    }
}

function referencedTypeName(field) {
    if (field.kind === 'message') return field.T.typeName;
    if (field.kind === 'enum') return field.T.typeName;
    if (field.kind === 'map' && field.V.kind !== 'scalar') return field.V.T.typeName;
    return undefined;
}

function fileOfType(typeName) {
    const known = types.get(typeName);
    if (known) return known.file;
    if (wellKnownFiles[typeName]) return wellKnownFiles[typeName];
    throw new Error(`type ${typeName} is not defined by the package`);
}

function valueTypeText(kind, T) {
    return kind === 'scalar' ? scalarNames[T] : `.${T.typeName}`;
}

function fieldTypeText(field) {
    if (field.kind === 'map') {
        return `map<${scalarNames[field.K]}, ${valueTypeText(field.V.kind, field.V.T)}>`;
    }
    return valueTypeText(field.kind, field.T);
}

function fieldLine(field) {
    let label = '';
    if (field.repeated) label = 'repeated ';
    else if (field.opt) label = 'optional ';
    const packable = field.kind === 'enum' || (field.kind === 'scalar' && field.T !== 9 && field.T !== 12);
    const options = field.repeated && packable && field.packed === false ? ' [packed = false]' : '';
    return `${label}${fieldTypeText(field)} ${field.name} = ${field.no}${options};`;
}

function enumText(enumType, indent) {
    const localName = enumType.typeName.split('.').pop();
    const numbers = enumType.values.map((v) => v.no);
    const aliased = new Set(numbers).size !== numbers.length;
    const lines = [`${indent}enum ${localName} {`];
    if (aliased) lines.push(`${indent}  option allow_alias = true;`);
    for (const value of enumType.values) lines.push(`${indent}  ${value.name} = ${value.no};`);
    lines.push(`${indent}}`);
    return lines.join('\n');
}

function messageText(typeName, indent) {
    const { type } = types.get(typeName);
    const localName = typeName.split('.').pop();
    const lines = [`${indent}message ${localName} {`];
    const inner = `${indent}  `;
    const oneofsWritten = new Set();
    for (const field of type.fields.list()) {
        if (field.oneof) {
            const oneofName = field.oneof.name;
            if (oneofsWritten.has(oneofName)) continue;
            oneofsWritten.add(oneofName);
            lines.push(`${inner}oneof ${oneofName} {`);
            for (const member of field.oneof.fields) lines.push(`${inner}  ${fieldLine(member)}`);
            lines.push(`${inner}}`);
        } else {
            lines.push(`${inner}${fieldLine(field)}`);
        }
    }
    for (const child of childrenOf(typeName)) {
        lines.push(types.get(child).kind === 'enum'
            ? enumText(types.get(child).type, inner)
            : messageText(child, inner));
    }
    lines.push(`${indent}}`);
    return lines.join('\n');
}

function parentName(typeName) {
    return typeName.slice(0, typeName.lastIndexOf('.'));
}

function childrenOf(typeName) {
    return [...types.keys()].filter((name) => parentName(name) === typeName).sort();
}

function packageOf(typeName) {
    let name = typeName;
    while (types.has(parentName(name))) name = parentName(name);
    return parentName(name);
}

function dependenciesOf(file) {
    const deps = new Set();
    for (const [, entry] of types) {
        if (entry.file !== file || entry.kind !== 'message') continue;
        for (const field of entry.type.fields.list()) {
            const ref = referencedTypeName(field);
            if (ref && fileOfType(ref) !== file) deps.add(fileOfType(ref));
        }
    }
    return [...deps].sort();
}

function fileText(file) {
    const topLevel = [...types.entries()]
        .filter(([name, entry]) => entry.file === file && !types.has(parentName(name)))
        .map(([name]) => name)
        .sort();
    const packages = new Set(topLevel.map(packageOf));
    if (packages.size !== 1) throw new Error(`${file}: expected one package, found ${[...packages]}`);
    const lines = [
        '// Generated at build time from the @livekit/protocol npm package. Do not edit.',
        'syntax = "proto3";',
        `package ${[...packages][0]};`,
        '',
    ];
    for (const dep of dependenciesOf(file)) lines.push(`import "${dep}";`);
    lines.push('');
    for (const name of topLevel) {
        lines.push(types.get(name).kind === 'enum'
            ? enumText(types.get(name).type, '')
            : messageText(name, ''));
        lines.push('');
    }
    return lines.join('\n');
}

const wanted = new Set();
const queue = [...roots];
while (queue.length > 0) {
    const file = queue.pop();
    if (wanted.has(file) || file.startsWith('google/')) continue;
    if (![...types.values()].some((entry) => entry.file === file)) {
        throw new Error(`${file} is not part of @livekit/protocol`);
    }
    wanted.add(file);
    queue.push(...dependenciesOf(file));
}

mkdirSync(outDir, { recursive: true });
for (const file of [...wanted].sort()) writeFileSync(join(outDir, file), fileText(file));
