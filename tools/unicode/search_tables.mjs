// Prints the code point tables the search tokenizer uses: the ranges that separate terms (line breaks,
// space separators, punctuation) and the lowercase mapping for the alphabets titles are mostly written
// in. Run with Node and paste the output into engine/search/search_text.cpp when Unicode moves on.
const MAX = 0x10ffff;
const separator = /[\n\r\p{Z}\p{P}]/u;

const ranges = [];
for (let cp = 0; cp <= MAX; ++cp) {
  if (cp >= 0xd800 && cp <= 0xdfff) continue;
  if (!separator.test(String.fromCodePoint(cp))) continue;
  const last = ranges[ranges.length - 1];
  if (last && last[1] === cp - 1) last[1] = cp;
  else ranges.push([cp, cp]);
}

// Lowercase runs as (first, last, delta, step): Latin, Greek, Cyrillic, Armenian and their extensions,
// plus the fullwidth Latin letters. Only one-to-one mappings; the rare letters that lowercase to two
// code points keep their own form.
const blocks = [[0x0000, 0x058f], [0x10a0, 0x10ff], [0x1e00, 0x1fff], [0x2c00, 0x2c7f], [0xa640, 0xa7ff], [0xff21, 0xff3a]];
const runs = [];
for (const [from, to] of blocks) {
  for (let cp = from; cp <= to; ++cp) {
    const lower = String.fromCodePoint(cp).toLowerCase();
    if ([...lower].length !== 1) continue;
    const delta = lower.codePointAt(0) - cp;
    if (delta === 0) continue;
    const last = runs[runs.length - 1];
    if (last && last[2] === delta) {
      const step = cp - last[1];
      if ((last[0] === last[1] && (step === 1 || step === 2)) || (last[0] !== last[1] && step === last[3])) {
        last[1] = cp;
        last[3] = step;
        continue;
      }
    }
    runs.push([cp, cp, delta, 1]);
  }
}

const hex = (n) => '0x' + n.toString(16).toUpperCase().padStart(4, '0');
const rows = (items, fmt, perLine) => {
  const out = [];
  for (let i = 0; i < items.length; i += perLine) out.push('    ' + items.slice(i, i + perLine).map(fmt).join(', ') + ',');
  return out.join('\n');
};
console.log(`// ${ranges.length} separator ranges, Unicode ${process.versions.unicode}`);
console.log(rows(ranges, ([a, b]) => `{${hex(a)}, ${hex(b)}}`, 6));
console.log(`// ${runs.length} lowercase runs`);
console.log(rows(runs, ([a, b, d, s]) => `{${hex(a)}, ${hex(b)}, ${d}, ${s}}`, 4));
