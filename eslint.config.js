// Lint rules for the page, its build tool and its tests.
import js from '@eslint/js';
import globals from 'globals';

const sane = {
  'no-unused-vars': ['error', { args: 'after-used', argsIgnorePattern: '^_', caughtErrors: 'none' }],
  eqeqeq: ['error', 'always'],
  'no-var': 'error',
  'prefer-const': 'error',
  'no-implicit-globals': 'off',
  'no-eval': 'error',
  'no-implied-eval': 'error',
  'no-new-func': 'error',
  'no-shadow': 'error',
  curly: ['error', 'multi-line'],
  // Server text must never become markup.
  'no-restricted-properties': [
    'error',
    { property: 'innerHTML', message: 'Set text with textContent or VLN.el.' },
    { property: 'outerHTML', message: 'Set text with textContent or VLN.el.' },
    { property: 'insertAdjacentHTML', message: 'Set text with textContent or VLN.el.' },
  ],
  'no-restricted-syntax': [
    'error',
    { selector: "MemberExpression[property.name='write'][object.name='document']", message: 'No document.write.' },
  ],
};

export default [
  { ignores: ['node_modules/**', 'build/**', 'devserver/**', 'src/**', 'tests/fuzz/**', 'tests/testserver/**'] },
  js.configs.recommended,
  {
    // The page: classic scripts sharing the globals that modules.js makes.
    files: ['web/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: { ...globals.browser, VLN: 'writable', bridge: 'readonly' },
    },
    rules: sane,
  },
  {
    files: ['web/modules.js'],
    languageOptions: { globals: { VLN: 'off', bridge: 'off' } },
    rules: { 'no-unused-vars': ['error', { varsIgnorePattern: '^(VLN|bridge)$', caughtErrors: 'none' }] },
  },
  {
    // Injected into the page by the tests in place of the program's bridge.
    files: ['tests/web/fakebridge.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'script', globals: { ...globals.browser } },
    rules: { ...sane, 'no-unused-vars': ['error', { varsIgnorePattern: '^installFakeBridge$', caughtErrors: 'none' }] },
  },
  {
    files: ['tools/**/*.mjs', 'eslint.config.js'],
    languageOptions: { ecmaVersion: 2022, sourceType: 'module', globals: { ...globals.node } },
    rules: sane,
  },
  {
    // The tests run in node, and hand functions to the page that run there.
    files: ['tests/web/**/*.js'],
    ignores: ['tests/web/fakebridge.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: { ...globals.node, ...globals.browser, VLN: 'readonly' },
    },
    rules: sane,
  },
];
