// The notes editor's node set: StarterKit (with links and underline), task lists, highlighted code
// blocks, typographic replacements, the placeholder, and the limits of notesRules.
import { Extension, getHTMLFromFragment, type Extensions } from '@tiptap/core';
import CodeBlockLowlight from '@tiptap/extension-code-block-lowlight';
import { TaskItem, TaskList } from '@tiptap/extension-list';
import Typography from '@tiptap/extension-typography';
import { Placeholder } from '@tiptap/extensions';
import type { Node as PmNode, Schema } from '@tiptap/pm/model';
import { Plugin, PluginKey } from '@tiptap/pm/state';
import StarterKit from '@tiptap/starter-kit';
import { common, createLowlight } from 'lowlight';
import { editAllowed, isSafeLink, knownLanguage, utf8Length } from './notesRules';

/** Marks a transaction that loads a task's notes: it is neither an edit nor subject to the limits. */
export const LOAD_META = 'nubo-notes-load';

export const PLACEHOLDER = 'Add notes for this task...';

export function characterCount(doc: PmNode): number {
  return doc.textBetween(0, doc.content.size, undefined, ' ').length;
}

/** The HTML of each document seen, so an edit is serialised once for its check and once for saving. */
const htmlOf = new WeakMap<PmNode, string>();
export function documentHtml(doc: PmNode, schema: Schema): string {
  let html = htmlOf.get(doc);
  if (html === undefined) {
    html = getHTMLFromFragment(doc.content, schema);
    htmlOf.set(doc, html);
  }
  return html;
}

export type Refusal = 'characters' | 'size';

/** Refuses edits past the limits and tells `onRefused` why. */
function notesLimit(onRefused: (why: Refusal) => void) {
  return Extension.create({
    name: 'notesLimit',
    addProseMirrorPlugins() {
      return [
        new Plugin({
          key: new PluginKey('notesLimit'),
          filterTransaction: (tr, state) => {
            if (!tr.docChanged || tr.getMeta(LOAD_META)) return true;
            const side = (doc: PmNode) => ({
              characters: characterCount(doc),
              htmlBytes: () => utf8Length(documentHtml(doc, state.schema)),
            });
            const verdict = editAllowed(side(state.doc), side(tr.doc));
            if (verdict === 'ok') return true;
            onRefused(verdict);
            return false;
          },
        }),
      ];
    },
  });
}

const lowlight = createLowlight(common);

/** Code blocks name only the known languages, whatever class the loaded HTML or the typed fence gave. */
const CodeBlock = CodeBlockLowlight.extend({
  addAttributes() {
    return {
      language: {
        default: null,
        parseHTML: (element: HTMLElement) => {
          const code = element.firstElementChild ?? element;
          const named = [...code.classList].find((name) => name.startsWith('language-'));
          return knownLanguage(named?.slice('language-'.length));
        },
        rendered: false,
      },
    };
  },
  renderHTML({ node, HTMLAttributes }) {
    const language = knownLanguage(node.attrs.language);
    return ['pre', HTMLAttributes, ['code', { class: language ? `language-${language}` : null }, 0]];
  },
}).configure({ lowlight, defaultLanguage: null, enableTabIndentation: false });

export function notesExtensions(onRefused: (why: Refusal) => void): Extensions {
  return [
    StarterKit.configure({
      codeBlock: false,
      link: {
        autolink: true,
        linkOnPaste: true,
        openOnClick: false,
        defaultProtocol: 'https',
        isAllowedUri: (url) => isSafeLink(url),
        HTMLAttributes: { rel: 'noopener noreferrer nofollow', target: null },
      },
    }),
    TaskList,
    TaskItem.configure({ nested: true }),
    CodeBlock,
    Typography,
    Placeholder.configure({ placeholder: PLACEHOLDER }),
    notesLimit(onRefused),
  ];
}
