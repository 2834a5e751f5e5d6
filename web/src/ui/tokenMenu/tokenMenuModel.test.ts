import { describe, expect, it } from 'vitest';
import {
  CLOSED_MENU,
  PRIORITY_ENTRIES,
  accept,
  dateEntries,
  getSelectedValue,
  onInputChange,
  onKeyDown,
  openSubmenu,
  type SuggestionEntry,
  type TokenMenu,
  type TokenSources,
  type Trigger,
} from './tokenMenuModel';

// Monday 10 March 2025, as the engine's grammar would place each word.
const DATES: Record<string, string> = {
  today: '10-03-2025',
  tomorrow: '11-03-2025',
  mon: '17-03-2025',
  tue: '11-03-2025',
  wed: '12-03-2025',
  thu: '13-03-2025',
  fri: '14-03-2025',
  sat: '15-03-2025',
  sun: '16-03-2025',
};
const MENTIONS: SuggestionEntry[] = ['maya', 'Octo-Cat'].map((login) => ({
  kind: 'item',
  value: login,
  colorClass: 'token-mention',
}));

function sources(enabled: Trigger[] = ['!', '/', '@']): TokenSources {
  return {
    enabled: new Set(enabled),
    entriesFor: (trigger) =>
      trigger === '!'
        ? [...PRIORITY_ENTRIES]
        : trigger === '/'
          ? dateEntries((w) => DATES[w] ?? null)
          : MENTIONS,
  };
}

/** Types `text` one character at a time with the caret at the end, as a user would. */
function typed(text: string, from: TokenMenu = CLOSED_MENU, src = sources()): TokenMenu {
  let menu = from;
  for (let end = 1; end <= text.length; end++) menu = onInputChange(menu, text.slice(0, end), end, src);
  return menu;
}

/** What the open menu shows: item values, and submenus by label. */
const shown = (menu: TokenMenu) =>
  menu.state?.filtered.map((e) => (e.kind === 'item' ? e.value : `[${e.label}]`)) ?? null;

const keys = (menu: TokenMenu, ...names: string[]) =>
  names.reduce<{ menu: TokenMenu; result: unknown }>((acc, key) => onKeyDown(acc.menu, key), {
    menu,
    result: null,
  });

describe('opening and narrowing', () => {
  it.each<[string, string, string[] | null]>([
    ['"!" on an empty title offers every priority', '!', ['high', 'medium', 'low']],
    ['a letter narrows it', '!m', ['medium']],
    ['a "!" right after a letter is not a trigger', 'wow!', null],
    ['after white space it is', 'Fix it !l', ['low']],
    ['a word starting no entry closes it', '/xyz', null],
    ['"t" after "/" keeps today, tomorrow and the days', '/t', ['10-03-2025', '11-03-2025', '[Day]']],
    ['digits narrow dates by their start', '/12', ['[Day]']],
    ['a mention is matched without regard to case', '@OC', ['Octo-Cat']],
    ['a login with an inner hyphen stays one partial word', '@octo-c', ['Octo-Cat']],
    ['"#" opens nothing in a row', '#ui', null],
    ['a space after the token closes it', '!high ', null],
  ])('%s', (_, text, expected) => {
    expect(shown(typed(text))).toEqual(expected);
  });

  it('records the trigger, the lower-case partial and where the trigger stands', () => {
    expect(typed('Call @MA').state).toMatchObject({
      type: '@',
      partial: 'ma',
      triggerIdx: 5,
      selectedIdx: 0,
    });
  });

  it('opens only for enabled triggers', () => {
    const onlyPriority = sources(['!']);
    expect(typed('/to', CLOSED_MENU, onlyPriority).state).toBeNull();
    expect(typed('@ma', CLOSED_MENU, onlyPriority).state).toBeNull();
    expect(typed('!h', CLOSED_MENU, onlyPriority).state).not.toBeNull();
  });

  it('stays closed when an empty entry list would be offered', () => {
    const alone: TokenSources = { enabled: new Set(['@']), entriesFor: () => [] };
    expect(typed('@', CLOSED_MENU, alone).state).toBeNull();
  });

  it('deleting back into a token leaves it closed, while an open menu narrows and widens', () => {
    const afterSpace = typed('!high ');
    expect(onInputChange(afterSpace, '!high', 5, sources()).state).toBeNull();

    const open = typed('!me');
    const widened = onInputChange(open, '!', 1, sources());
    expect(shown(onInputChange(open, '!m', 2, sources()))).toEqual(['medium']);
    expect(shown(widened)).toEqual(['high', 'medium', 'low']);
  });

  it('keeps the highlight and the open submenu while they remain in the list', () => {
    const onLow = keys(typed('!'), 'ArrowDown', 'ArrowDown').menu;
    expect(onInputChange(onLow, '!l', 2, sources()).state?.selectedIdx).toBe(0);

    const dayOpen = keys(typed('/'), 'ArrowDown', 'ArrowDown', 'Enter', 'ArrowDown').menu;
    expect(dayOpen.state).toMatchObject({ openSubmenu: 'Day', subSelectedIdx: 1 });
    expect(onInputChange(dayOpen, '/t', 2, sources()).state).toMatchObject({
      openSubmenu: 'Day',
      subSelectedIdx: 1,
      selectedIdx: 2,
    });
    expect(onInputChange(dayOpen, '/1', 2, sources()).state?.openSubmenu).toBe('Day');
  });
});

describe('keys', () => {
  it.each<[string, string, string[], unknown, string | null]>([
    [
      'ArrowDown moves and stops at the last entry',
      '!',
      ['ArrowDown', 'ArrowDown', 'ArrowDown'],
      'navigate',
      'low',
    ],
    ['ArrowUp stops at the first entry', '!', ['ArrowDown', 'ArrowUp', 'ArrowUp'], 'navigate', 'high'],
    ['Enter on an item accepts it', '!', ['ArrowDown', 'Enter'], 'accept', 'medium'],
    ['Tab on an item accepts it', '!', ['Tab'], 'accept', 'high'],
    ['ArrowRight on an item is not consumed', '!', ['ArrowRight'], null, 'high'],
    ['other keys are not consumed', '!', ['a'], null, 'high'],
    [
      'Enter on "Day" opens the submenu on its first day',
      '/',
      ['ArrowDown', 'ArrowDown', 'Enter'],
      'navigate',
      '17-03-2025',
    ],
    [
      'ArrowRight on "Day" opens it too',
      '/',
      ['ArrowDown', 'ArrowDown', 'ArrowRight'],
      'navigate',
      '17-03-2025',
    ],
    [
      'a second Enter accepts the highlighted day',
      '/',
      ['ArrowDown', 'ArrowDown', 'Enter', 'ArrowDown', 'Enter'],
      'accept',
      '11-03-2025',
    ],
    [
      'the submenu stops at its last day',
      '/',
      ['ArrowDown', 'ArrowDown', 'Tab', ...Array(9).fill('ArrowDown')],
      'navigate',
      '16-03-2025',
    ],
    [
      'ArrowRight in the submenu is not consumed',
      '/',
      ['ArrowDown', 'ArrowDown', 'Enter', 'ArrowRight'],
      null,
      '17-03-2025',
    ],
  ])('%s', (_, text, pressed, result, selected) => {
    const after = keys(typed(text), ...pressed);
    expect(after.result).toBe(result);
    expect(getSelectedValue(after.menu)).toBe(selected);
  });

  it('ArrowLeft or Escape in the submenu return to the main list with "Day" highlighted', () => {
    for (const key of ['ArrowLeft', 'Escape']) {
      const after = keys(typed('/'), 'ArrowDown', 'ArrowDown', 'Enter', 'ArrowDown', key);
      expect(after.result).toBe('navigate');
      expect(after.menu.state).toMatchObject({ openSubmenu: null, subSelectedIdx: 0, selectedIdx: 2 });
      expect(getSelectedValue(after.menu)).toBeNull();
    }
  });

  it('Escape on the main list closes the whole menu', () => {
    const after = keys(typed('!h'), 'Escape');
    expect(after.result).toBe('dismiss');
    expect(after.menu.state).toBeNull();
  });

  it('a closed menu consumes nothing', () => {
    expect(onKeyDown(CLOSED_MENU, 'Enter').result).toBeNull();
  });

  it('openSubmenu highlights and opens a submenu by label, and ignores unknown labels', () => {
    const menu = typed('/');
    expect(openSubmenu(menu, 'Week')).toBe(menu);
    expect(openSubmenu(menu, 'Day').state).toMatchObject({
      selectedIdx: 2,
      openSubmenu: 'Day',
      subSelectedIdx: 0,
    });
  });
});

describe('accepting', () => {
  it.each<[string, string, number, string, string, number]>([
    ['a priority after "!" plus h', '!h', 2, 'high', '!high ', 6],
    ['a day replaces the partial date word', 'Ship /th', 8, '13-03-2025', 'Ship /13-03-2025 ', 17],
    ['a member, keeping the text after the caret', '@oc later', 3, 'Octo-Cat', '@Octo-Cat  later', 10],
  ])('%s', (_, text, caret, value, expectedText, expectedCaret) => {
    const menu = onInputChange(typed(text.slice(0, caret)), text, caret, sources());
    const done = accept(menu, text, caret, value);
    expect(done).toMatchObject({ text: expectedText, caret: expectedCaret });
    expect(done.menu.state).toBeNull();
    // The row then reports the new text; a space before the caret keeps the menu closed.
    expect(onInputChange(done.menu, done.text, done.caret, sources()).state).toBeNull();
  });

  it('changes nothing while the menu is closed', () => {
    expect(accept(CLOSED_MENU, 'plain', 3, 'high')).toEqual({ text: 'plain', caret: 3, menu: CLOSED_MENU });
  });
});
