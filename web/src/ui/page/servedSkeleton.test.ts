import { readFileSync } from 'node:fs';
import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { LoadingSkeleton } from './LoadingSkeleton';

// The first HTML carries the loading skeleton as plain markup, so the page shows it before any script
// has run; it must be the very one the page draws while it loads.
describe('the served skeleton', () => {
  it('is the markup of the loading skeleton', () => {
    const html = readFileSync(new URL('../../../app.html', import.meta.url), 'utf8');
    const root = /<div id="root">([\s\S]*?)<\/div>\s*<script type="module"/.exec(html)?.[1]?.trim();
    expect(root).toBe(renderToStaticMarkup(createElement(LoadingSkeleton)));
  });
});
