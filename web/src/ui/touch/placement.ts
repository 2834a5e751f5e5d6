// Where the touch action bar goes: below its button when there is room, else above, kept inside the
// window.

export const BAR_WIDTH_PX = 320;
export const BAR_HEIGHT_PX = 44;
const GAP_PX = 6;
const ROOM_BELOW_PX = BAR_HEIGHT_PX + GAP_PX + 20;
const EDGE_PX = 8;

export interface Rect {
  top: number;
  bottom: number;
  left: number;
  width: number;
}

const clamp = (value: number, low: number, high: number) => Math.max(low, Math.min(value, high));

export function placeActionBar(anchor: Rect, width: number, height: number): { top: number; left: number } {
  const below = height - anchor.bottom > ROOM_BELOW_PX;
  const top = below ? anchor.bottom + GAP_PX : anchor.top - BAR_HEIGHT_PX - GAP_PX;
  const left = anchor.left + anchor.width / 2 - BAR_WIDTH_PX / 2;
  return {
    top: clamp(top, EDGE_PX, height - BAR_HEIGHT_PX - EDGE_PX),
    left: clamp(left, EDGE_PX, width - BAR_WIDTH_PX - EDGE_PX),
  };
}
