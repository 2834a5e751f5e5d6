import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { ChevronRight } from 'lucide-react';
import type { SuggestionItem, TokenMenuState } from './tokenMenuModel';
import './tokenMenu.css';

/** Gap between the input's bottom edge and the menu, and between the menu and its submenu. */
const GAP_PX = 4;

interface TokenMenuProps {
  state: TokenMenuState;
  /** The title input the menu hangs below. */
  anchor: RefObject<HTMLInputElement | null>;
  onAccept(value: string): void;
  onOpenSubmenu(label: string): void;
  onDismiss(): void;
}

interface Point {
  top: number;
  left: number;
}

function below(element: Element | null): Point | null {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return { top: rect.bottom + GAP_PX, left: rect.left };
}

function beside(element: Element | null): Point | null {
  if (!element) return null;
  const rect = element.getBoundingClientRect();
  return { top: rect.top - GAP_PX, left: rect.right + GAP_PX };
}

// A press on the menu must leave the keyboard in the title input.
const keepFocus = (event: { preventDefault(): void }) => event.preventDefault();

function Label({ trigger, item }: { trigger: string; item: SuggestionItem }) {
  return (
    <>
      <span className="token-menu-trigger">{trigger}</span>
      <span className={item.colorClass}>{item.displayLabel ?? item.value}</span>
    </>
  );
}

/** The suggestions of a row's title input, drawn above the page below the input. */
export function TokenMenu({ state, anchor, onAccept, onOpenSubmenu, onDismiss }: TokenMenuProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const subPanelRef = useRef<HTMLDivElement>(null);
  const openEntryRef = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ main: Point | null; sub: Point | null }>({ main: null, sub: null });

  // Fixed placement follows the input through every scroll (of any element) and resize.
  useLayoutEffect(() => {
    const measure = () => {
      const main = below(anchor.current);
      const sub = state.openSubmenu === null ? null : beside(openEntryRef.current);
      setPlace((was) =>
        was.main?.top === main?.top &&
        was.main?.left === main?.left &&
        was.sub?.top === sub?.top &&
        was.sub?.left === sub?.left
          ? was
          : { main, sub },
      );
    };
    measure();
    window.addEventListener('scroll', measure, true);
    window.addEventListener('resize', measure);
    return () => {
      window.removeEventListener('scroll', measure, true);
      window.removeEventListener('resize', measure);
    };
  }, [anchor, state.openSubmenu, state.filtered]);

  useEffect(() => {
    const onPointerDown = (event: MouseEvent) => {
      const target = event.target as Node | null;
      const inside = [panelRef.current, subPanelRef.current, anchor.current].some(
        (element) => element && target && element.contains(target),
      );
      if (!inside) onDismiss();
    };
    document.addEventListener('mousedown', onPointerDown, true);
    return () => document.removeEventListener('mousedown', onPointerDown, true);
  }, [anchor, onDismiss]);

  // The highlighted entry stays in view when the list scrolls.
  useLayoutEffect(() => {
    panelRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
    subPanelRef.current?.querySelector('[aria-selected="true"]')?.scrollIntoView?.({ block: 'nearest' });
  }, [state.selectedIdx, state.subSelectedIdx, state.openSubmenu]);

  const submenu = state.filtered.find((e) => e.kind === 'submenu' && e.label === state.openSubmenu);

  return createPortal(
    <>
      <div
        ref={panelRef}
        className="token-menu"
        role="listbox"
        aria-label="Suggestions"
        style={place.main ?? { visibility: 'hidden' }}
        onMouseDown={keepFocus}
      >
        {state.filtered.map((entry, index) => {
          const selected = index === state.selectedIdx;
          if (entry.kind === 'item') {
            return (
              <div
                key={`item-${entry.value}`}
                className={`token-menu-entry${selected ? ' selected' : ''}`}
                role="option"
                aria-selected={selected}
                onMouseDown={(event) => {
                  keepFocus(event);
                  onAccept(entry.value);
                }}
              >
                <Label trigger={state.type} item={entry} />
              </div>
            );
          }
          const open = entry.label === state.openSubmenu;
          return (
            <div
              key={`submenu-${entry.label}`}
              ref={open ? openEntryRef : undefined}
              className={`token-menu-entry token-menu-submenu${selected || open ? ' selected' : ''}`}
              role="option"
              aria-selected={selected}
              aria-haspopup="listbox"
              aria-expanded={open}
              onMouseEnter={() => onOpenSubmenu(entry.label)}
              onClick={() => onOpenSubmenu(entry.label)}
            >
              <span>{entry.label}</span>
              <ChevronRight size={12} className="token-menu-chevron" />
            </div>
          );
        })}
      </div>
      {submenu?.kind === 'submenu' && (
        <div
          ref={subPanelRef}
          className="token-menu token-submenu"
          role="listbox"
          aria-label={submenu.label}
          style={place.sub ?? { visibility: 'hidden' }}
          onMouseDown={keepFocus}
        >
          {submenu.children.map((child, index) => {
            const selected = index === state.subSelectedIdx;
            return (
              <div
                key={child.value}
                className={`token-menu-entry${selected ? ' selected' : ''}`}
                role="option"
                aria-selected={selected}
                onMouseDown={(event) => {
                  keepFocus(event);
                  onAccept(child.value);
                }}
              >
                <Label trigger={state.type} item={child} />
              </div>
            );
          })}
        </div>
      )}
    </>,
    document.body,
  );
}
