// What a browser test imports: `import { startProgram, openPage, ... } from './support/index.mjs'`.
export * from './util.mjs';
export * from './program.mjs';
export * from './fakes.mjs';
export * from './browser.mjs';
export * from './polls.mjs';
