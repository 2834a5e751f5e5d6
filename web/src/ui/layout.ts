// The outliner's geometry, shared by the list, the rows and the loading skeleton.

export const ROW_HEIGHT_PX = 32;
export const OVERSCAN_ROWS = 40;
/** Older tasks are fetched when the list is scrolled this close to its top (100 rows). */
export const LOAD_OLDER_WITHIN_PX = 3200;
export const NARROW_QUERY = '(max-width: 767px)';
export const INDENT_PX = 16;
export const CONNECTOR_OFFSET_PX = 14;
