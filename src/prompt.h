/*
 * Reading a secret at the terminal: echo off, the question, one line read
 * straight from standard input, the terminal and the signals put back as
 * they were found, whatever ends the prompt.
 */
#ifndef TRELLMOX_PROMPT_H
#define TRELLMOX_PROMPT_H

/* How ask_user() ended. */
enum {
	ASK_READ = 0,	      /* *answer holds the line, without its end */
	ASK_NO_TERMINAL = -1, /* echo could not be switched off; reported */
	ASK_NO_INPUT = -2,    /* input ended before a byte came */
	ASK_NO_MEMORY = -3,   /* the answer could not be copied */
	ASK_FAILED = -4,      /* the terminal could not be read; reported */
};

/* *answer is kept until the process ends. */
int ask_user(const char *question, char **answer);

#endif
